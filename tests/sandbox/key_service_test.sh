#!/usr/bin/env bash
# Starts norvane-sandbox with its WireGuard key service on loopback (no interface: keys are only
# remembered) and talks to it with curl and openssl: the three certificates and their switch,
# key registration with device credentials, what it refuses, the address pool, and the failure
# switches and request log it shares with the API.
# Usage: key_service_test.sh PATH/TO/norvane-sandbox
set -euo pipefail

sandbox=${1:?usage: $0 PATH/TO/norvane-sandbox}
app_key=Wm4KpTa7VrLq2NxHc9ZbYe3JuGf8Rs5Dk6Pn1HoVw
work=$(mktemp -d)
pid=

cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
fails() { ! "$@"; }

state=$work/state
keys=$state/keyservice
# It starts with the other CA's certificate, to show that the start-up choice holds.
"$sandbox" --state-dir "$state" --key-service 127.0.0.1:0 --key-service-certificate other-ca \
  >"$work/stdout" 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
  grep -q '^Key service: ' "$work/stdout" 2>/dev/null && break
  sleep 0.05
done
service=$(cat "$keys/url")
port=${service##*:}
api=$(cat "$state/url")
root=${api%/v2}
check "prints the key service's URL" grep -qx "Key service: $service" "$work/stdout"

control() {
  curl -sS --cacert "$state/ca.crt" -X "$1" -d "${2:-}" "$root/__sandbox/$3"
}
use_certificate() { control POST "{\"certificate\":\"$1\"}" keyservice >/dev/null; }

# chain_verifies CA: the presented chain verifies against that CA alone, names aside, as the
# client checks it.
chain_verifies() {
  openssl s_client -connect "127.0.0.1:$port" -CAfile "$1" -no-CApath -no-CAstore \
    -verify_return_error </dev/null >/dev/null 2>&1
}
# host_verifies CA NAME: curl, checking the chain against the CA and that the certificate
# names the host.
host_verifies() {
  curl -sS -o /dev/null --cacert "$1" --resolve "$2:$port:127.0.0.1" "https://$2:$port/addKey" \
    2>/dev/null
}

check "other-ca at start: the pinned CA refuses the chain" fails chain_verifies "$keys/ca.crt"
check "other-ca at start: valid for a dial-up host under its own CA" \
  host_verifies "$keys/other-ca/ca.crt" de101.vpn.sandbox.test
check "other-ca at start: the control tells which" \
  contains "$(control GET '' keyservice)" '"certificate":"other-ca"'

use_certificate pinned
check "pinned: the chain verifies against the pinned CA" chain_verifies "$keys/ca.crt"
check "pinned: not against the API's CA" fails chain_verifies "$state/ca.crt"
check "pinned: names no dial-up host" fails host_verifies "$keys/ca.crt" de101.vpn.sandbox.test
presented() {
  openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | openssl x509 -noout "$@"
}
check "pinned: its subject names no host" \
  [ "$(presented -subject)" = "subject=O = Norvane Sandbox, CN = Norvane key service" ]
check "pinned: it has no alternative names" lacks "$(presented -text)" "Subject Alternative Name"

use_certificate other-host
check "other-host: the chain verifies against the pinned CA" chain_verifies "$keys/ca.crt"
check "other-host: names elsewhere.example" host_verifies "$keys/ca.crt" elsewhere.example
check "other-host: not the dial-up host" fails host_verifies "$keys/ca.crt" de101.vpn.sandbox.test

control POST '' reset >/dev/null
check "reset goes back to the start-up certificate" \
  contains "$(control GET '' keyservice)" '"certificate":"other-ca"'
reply=$(control POST '{"certificate":"pinned","extra":1}' keyservice)
check "the control refuses unknown members" contains "$reply" '"errorCode":1000'
use_certificate pinned

# A device to register keys with.
curl_api() {
  curl -sS --cacert "$state/ca.crt" -H "x-app-key: $app_key" -H "Content-Type: application/json" \
    "$@"
}
jwt=$(curl_api -d '{"userName":"demo","password":"demo-password"}' "$api/my/account/jwt" |
  sed -n 's/^{"jwt":"\([^"]*\)"}$/\1/p')
device=$(curl_api -H "Authorization: Bearer $jwt" -d '{"linuxApp":true,"machineName":""}' \
  "$api/my/devices")
device_id=$(sed -n 's/^{"id":\([0-9]*\),.*/\1/p' <<<"$device")
token=$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' <<<"$device")
secret=$(sed -n 's/.*"tokenSecret":"\([0-9a-f]*\)".*/\1/p' <<<"$device")

# add_key USER:PASSWORD [curl arguments...]: body, line break, status. The credentials go in a
# config on standard input, not on the command line. The TLS checks are above: -k here.
add_key() {
  local credentials=$1
  shift
  printf 'user = "%s"\n' "$credentials" |
    curl -sS -k -K - -w '\n%{http_code}' "$@"
}
# Keys as wg writes them, with the characters that need form encoding.
key_a=$(printf '%040d+/A=' 1)
key_b=$(printf '%040d+/A=' 2)
as_device="$token:$secret"

reply=$(add_key "$as_device" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
answer=${reply%$'\n'*}
server_key=$(sed -n 's/.*"server_key":"\([^"]*\)".*/\1/p' <<<"$answer")
expected='{"status":"OK","peer_ip":"198.18.20.2/32","server_key":"'$server_key'",'
expected+='"server_port":51820,"dns_servers":"198.18.20.1"}'
check "GET with the query: the whole answer" [ "$answer" = "$expected" ]
check "GET with the query: status 200" [ "${reply##*$'\n'}" = 200 ]
check "the server key is a WireGuard key" [ "$(base64 -d <<<"$server_key" | wc -c)" = 32 ]
reply=$(add_key "$as_device" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
check "the same key keeps its address" contains "$reply" '"peer_ip":"198.18.20.2/32"'
reply=$(add_key "$as_device" --data-urlencode "pubkey=$key_b" "$service/addKey")
check "POST with a form body: the next address" contains "$reply" '"peer_ip":"198.18.20.3/32"'
check "POST with a form body: the same server key" \
  contains "$reply" "\"server_key\":\"$server_key\""

# refused STATUS ERROR-CODE REPLY
refused() {
  [[ ${3##*$'\n'} == "$1" && $3 == '{"status":"ERROR","errorCode":'"$2"',"errorMessage":'* ]]
}
reply=$(add_key "$token:0000$secret" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
check "a wrong secret: 401 with a JSON body" refused 401 1001 "$reply"
reply=$(add_key "0000$token:$secret" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
check "a wrong token: 401" refused 401 1001 "$reply"
headers=$(curl -sS -k -o /dev/null -D - "$service/addKey?pubkey=x")
check "no credentials: 401 asking for Basic" contains "$headers" 'WWW-Authenticate: Basic'

# Public keys that are not what wg makes.
reply=$(add_key "$as_device" "$service/addKey?pubkey=$key_a")
check "a key sent with a bare + is refused" refused 400 1000 "$reply"
# B leaves bits set that 32 bytes do not fill: not a key wg would write.
for bad in "${key_a:0:43}" "${key_a}A" "${key_a:0:42}B=" "$(openssl rand -hex 22)" \
  "$(openssl rand -base64 33)" "${key_a:0:20}-${key_a:21}"; do
  reply=$(add_key "$as_device" -G --data-urlencode "pubkey=$bad" "$service/addKey")
  check "refuses the key \"$bad\"" refused 400 1000 "$reply"
done
reply=$(add_key "$as_device" "$service/addKey")
check "refuses a request without pubkey" refused 400 1000 "$reply"
reply=$(add_key "$as_device" -X PUT "$service/addKey?pubkey=x")
check "refuses PUT" refused 405 1000 "$reply"
reply=$(add_key "$as_device" "$service/v2/my/account")
check "knows /addKey alone" refused 404 1007 "$reply"

# Failure switches: the API's, matched by the key service's path.
body='{"status":" OK ","peer_ip":"10.7.0.2/32;"}'
switch=$(printf '{"path":"/addKey","status":202,"body":"%s","times":2}' "${body//\"/\\\"}")
control POST "$switch" fail >/dev/null
first=$(add_key "$as_device" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
second=$(add_key "$as_device" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
third=$(add_key "$as_device" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
check "a switch serves its body and status" [ "$first" = "$body"$'\n202' ]
check "a switch serves them for its times" [ "$second" = "$first" ]
check "then the key service answers again" contains "$third" '"status":"OK"'
control POST '{"path":"/addKey","body":"<html>no JSON</html>","times":1}' fail >/dev/null
reply=$(add_key "$as_device" -G --data-urlencode "pubkey=$key_a" "$service/addKey")
check "a switch serves a body that is not JSON" [ "$reply" = $'<html>no JSON</html>\n500' ]
control POST '{"path":"/addKey","kind":"hang","seconds":30}' fail >/dev/null
started=$(date +%s%N)
if add_key "$as_device" -m 1 "$service/addKey?pubkey=x" >/dev/null 2>&1; then
  answered=yes
else
  answered=no
fi
check "a hang switch never answers" [ "$answered" = no ]
check "a hang switch holds the request" [ $((($(date +%s%N) - started) / 1000000)) -ge 900 ]

log=$(control GET '' requests)
check "the log shows a key request as sent" \
  contains "$log" "\"path\":\"/addKey?pubkey=${key_a:0:40}%2"
check "the log shows its Basic credentials" \
  contains "$log" "[\"Authorization\",\"Basic $(printf '%s' "$as_device" | base64 -w0)\"]"
control POST '' reset >/dev/null

# The pool: .2 to .254. The keys below are well-formed: digits, then A and the padding.
device=$(curl_api -H "Authorization: Bearer $jwt" -d '{"linuxApp":true,"machineName":""}' \
  "$api/my/devices")
device_id=$(sed -n 's/^{"id":\([0-9]*\),.*/\1/p' <<<"$device")
token=$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' <<<"$device")
secret=$(sed -n 's/.*"tokenSecret":"\([0-9a-f]*\)".*/\1/p' <<<"$device")
as_device="$token:$secret"
reply=$(add_key "$token:$secret" -G --data-urlencode "pubkey=$key_b" "$service/addKey")
check "a device registered after a reset is let in" contains "$reply" '"status":"OK"'
urls=()
for i in $(seq 1 251); do urls+=("$service/addKey?pubkey=$(printf '%042dA%%3D' "$i")"); done
replies=$(add_key "$as_device" -w '\n' "${urls[@]}")
check "the pool hands out .4 to .254" [ "$(grep -c '"status":"OK"' <<<"$replies")" = 251 ]
check "the last of them is .254" \
  contains "$(tail -n 1 <<<"$replies")" '"peer_ip":"198.18.20.254/32"'
reply=$(add_key "$as_device" "$service/addKey?pubkey=$(printf '%042dA%%3D' 252)")
check "a full pool gives the oldest key's address to the new one" \
  contains "$reply" '"peer_ip":"198.18.20.2/32"'
peers=$(control GET '' keyservice)
check "the oldest key is gone" lacks "$peers" "\"pubkey\":\"$key_a\""
check "the next oldest stays" \
  contains "$peers" "{\"pubkey\":\"$key_b\",\"peer_ip\":\"198.18.20.3/32\"}"

curl_api -X DELETE -H "Authorization: Bearer $jwt" "$api/my/devices/$device_id" >/dev/null
reply=$(add_key "$as_device" -G --data-urlencode "pubkey=$key_b" "$service/addKey")
check "a deleted device is refused" refused 401 1001 "$reply"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
check "SIGTERM stops both listeners with status 0" [ "$status" = 0 ]
check "nothing on standard error" [ ! -s "$work/stderr" ]

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
