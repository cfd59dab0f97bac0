#!/usr/bin/env bash
# The service API accepting a request and never answering it, end to end in the sandbox world:
# the transport's 60 s time-out ends the wait, and the connect command's failure path puts the
# host back. Over a minute long (ctest label "slow"). Skips (77) unless root with openvpn.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn

start_world "$sandbox"
setup_client
host_before=$(client_state)
files_before=$(client_files)

fail_next '{"path":"/v2/my/servers/1101/configs","kind":"hang","seconds":300}'
started=$SECONDS
run_client "$binary" --country-code de --city berlin --server de101 --connect
waited=$((SECONDS - started))
expect_run "configuration never answered" 0 \
  $'*Connecting ... \nConnection failed: Request to '"$origin"'/v2/my/servers/1101/configs failed: *imed out*' \
  "norvanevpn: connect failed with *"
((waited >= 59 && waited <= 75)) || fail "the wait took $waited s, not the 60 s time-out"
expect_client_files "$files_before" "configuration never answered"
expect_client_state "$host_before" "configuration never answered"
echo "ok   configuration never answered (gave up after $waited s)"
echo "api_hang_test passed"
