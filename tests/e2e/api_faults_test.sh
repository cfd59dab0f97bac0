#!/usr/bin/env bash
# The service API failing in every way the transport can see, end to end in the sandbox world:
# nothing listening, a certificate from another CA, error statuses with JSON bodies, an HTML page,
# JSON cut short, a connection closed before its declared length and a reply of 100 MiB. Each run
# must end with a message that names what failed, the stated status, the client's files as they
# were and its host untouched. Skips (77) unless root with openvpn.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn

start_world "$sandbox"
setup_client
api=$origin/v2
host_before=$(client_state)
files_before=$(client_files)

# check ROW: the files and the host are as they were before the row.
check() {
  expect_client_files "$files_before" "$1"
  expect_client_state "$host_before" "$1"
  echo "ok   $1"
}

# A listing: the catalogue needs the account and a filter request.
listing() { run_client "$binary" --country-code de; }

run_client env NORVANE_API_URL=https://198.18.0.1:9/v2 "$binary" --country-code de
expect_run "nothing listening" 1 "" \
  "Request to https://198.18.0.1:9/v2/my/account failed: *onnect*"
check "nothing listening"

run_client env "SSL_CERT_FILE=$state/keyservice/ca.crt" "$binary" --country-code de
expect_run "another CA" 1 "" "Request to $api/my/account failed: SSL certificate problem: *"
check "another CA"

# Error statuses with the service's JSON error body: the caller's report, status 1.
fail_next '{"path":"/v2/my/account","status":401,"errorCode":1004,"errorMessage":"Invalid token","times":1}'
listing
expect_run "account 401" 1 'Cannot fetch user data. Error code "401", please try again later!' ""
check "account 401"

fail_next '{"path":"/v2/my/servers/filters/*","status":500,"errorMessage":"Database down","times":1}'
listing
expect_run "filter 500" 1 $'Cannot fetch data, the error code returned is 500.\nDatabase down' ""
check "filter 500"

# Bodies that are not JSON, or not whole.
fail_next '{"path":"/v2/my/servers/filters/*","kind":"html","times":1}'
listing
expect_run "filter HTML 502" 1 "" \
  "The reply of $api/my/servers/filters/74 is not valid JSON (HTTP status 502): *"
check "filter HTML 502"

fail_next '{"path":"/v2/my/account","status":200,"body":"{\"id\":7315520,\"userName\":\"de","times":1}'
listing
expect_run "account JSON cut short" 1 "" \
  "The reply of $api/my/account is not valid JSON (HTTP status 200): *"
check "account JSON cut short"

fail_next '{"path":"/v2/my/servers/filters/*","kind":"cut","body":"[{\"id\":1101,\"displayName\":\"Sorvide101\"}]","times":1}'
listing
expect_run "filter connection cut" 1 "" \
  "Request to $api/my/servers/filters/74 failed: transfer closed with * bytes remaining to read"
check "filter connection cut"

for chunked in false true; do
  fail_next '{"path":"/v2/my/account","kind":"huge","chunked":'$chunked',"times":1}'
  listing
  expect_run "account of 100 MiB (chunked: $chunked)" 1 "" \
    "Request to $api/my/account failed: the reply is larger than the limit of 64 MiB"
  check "account of 100 MiB (chunked: $chunked)"
done

# A refused sign-in leaves the cached token as it was; the wording is the sign-in's own.
in_client bash -c 'printf "%s" "$1" >/home/tester/.norvane/token' _ \
  "$(in_client cat /home/tester/.norvane/token | cut -d. -f1).eyJleHAiOjF9.c2ln"
files_expired=$(client_files)
fail_next '{"path":"/v2/my/account/jwt","status":500,"times":1}'
listing
expect_run "sign-in 500" 1 $'Perform authentication ...\nAuthentication error! The error code returned is 500.\nWrong login credentials' ""
expect_client_files "$files_expired" "sign-in 500"
expect_client_state "$host_before" "sign-in 500"
echo "ok   sign-in 500"
listing
expect_run "sign-in after the refusal" 0 $'Perform authentication ...\n*Berlin*' ""
files_before=$(client_files)

# In the connect command's guarded block a transport error takes the failure path: the
# reverse-path filter is put back and its save file goes.
fail_next '{"path":"/v2/my/servers/1101/configs","kind":"cut","times":1}'
run_client "$binary" --country-code de --city berlin --server de101 --connect
expect_run "configuration cut" 0 \
  $'*Connecting ... \nConnection failed: Request to '"$api"'/my/servers/1101/configs failed: transfer closed with * bytes remaining to read' \
  "norvanevpn: connect failed with *"
check "configuration cut"

# A failed request that the connect's driver reports itself ends the run at once (status 1),
# without the failure path: the saved reverse-path filter value waits for the next --stop.
fail_next '{"path":"/v2/my/devices","status":401,"errorCode":1004,"errorMessage":"Invalid token","times":1}'
run_client "$binary" --country-code de --connect
expect_run "devices 401" 1 \
  $'*Connecting ... \nCannot fetch devices, the error code returned is 1004.\nInvalid token' ""
in_client test -e /home/tester/.norvane/rp_filter.norvane || fail "devices 401: no saved filter"
run_client "$binary" --stop
check "devices 401"
echo "api_faults_test passed"
