#!/usr/bin/env bash
# Listings from the real binary against the sandbox, and the run without an API URL.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_private_host
binary=$1
sandbox=$2

state=$(mktemp -d)
"$sandbox" --state-dir "$state" >"$state/out" &
sandbox_pid=$!
trap 'kill "$sandbox_pid"; wait "$sandbox_pid" || true; rm -rf "$state"' EXIT
for _ in $(seq 100); do [[ -s $state/url ]] && break; sleep 0.1; done

mkdir -p /home/tester/.norvane
printf '[account]\nusername = demo\npassword = demo-password\n' >/home/tester/.norvane/config.ini

listing=$(NORVANE_API_URL=$(cat "$state/url") SSL_CERT_FILE=$state/ca.crt "$binary" --country-code DE)
[[ $listing == *"|   3 | München           |        2 |  53% |"* ]] || fail "city listing: $listing"
[[ $(stat -c %a /home/tester/.norvane/token) == 600 ]] || fail "token file mode"

err=$(mktemp)
rm /home/tester/.norvane/token
expect_status 1 env -u NORVANE_API_URL "$binary" --country-code 2>"$err"
grep -q 'No API URL is configured' "$err" || fail "missing-URL message: $(cat "$err")"
rm -f "$err"
echo "listing_test passed"
