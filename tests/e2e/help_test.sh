#!/usr/bin/env bash
# The help and the missing-configuration error, from the real binary.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_private_host
binary=$1
expected=$2

config=/home/tester/.norvane/config.ini

err=$(mktemp)
expect_status 1 "$binary" --help >/dev/null 2>"$err"
[[ $(cat "$err") == "The config file \"$config\" does not exist!" ]] || fail "missing-config error: $(cat "$err")"

mkdir -p /home/tester/.norvane
: >"$config"
for words in "--help" ""; do
  # shellcheck disable=SC2086
  "$binary" $words >"$err.out"
  cmp "$err.out" "$expected" || fail "help text of 'norvanevpn $words' differs"
done

# A stop from an ordinary user only prints the reminder.
if id nobody >/dev/null 2>&1; then
  reminder=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$binary" --stop)
  [[ $reminder == *"without sudo."* && $reminder == *$'\tsudo '"$binary --stop"* ]] ||
    fail "stop reminder: $reminder"
fi
rm -f "$err" "$err.out"
echo "help_test passed"
