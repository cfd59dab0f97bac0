#!/usr/bin/env bash
# Starts norvane-sandbox in a temporary directory and talks to it over TLS with curl: sign-in,
# a filter, a device and its credential bundle, failure switches, the request log and the stop.
# Usage: smoke_test.sh PATH/TO/norvane-sandbox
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

"$sandbox" --state-dir "$work/state" --token-lifetime 600 --san api.sandbox.test \
  >"$work/stdout" 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
  [[ -s $work/stdout ]] && break
  sleep 0.05
done
url=$(cat "$work/state/url")
root=${url%/v2}
check "prints its URL" [ "$(cat "$work/stdout")" = "Sandbox API: $url" ]
check "URL is on loopback" contains "$url" "https://127.0.0.1:"
port=${root##*:}
named=$(curl -sS --cacert "$work/state/ca.crt" --resolve "api.sandbox.test:$port:127.0.0.1" \
  -o /dev/null -w '%{http_code}' "https://api.sandbox.test:$port/__sandbox/requests")
check "the certificate carries the --san name" [ "$named" = 200 ]
serves_tls() { openssl verify -CAfile "$work/state/ca.crt" -purpose sslserver "$1" >/dev/null; }
check "the OpenVPN server certificate is the CA's, for servers" \
  serves_tls "$work/state/openvpn-server.crt"
hosts=$(cat "$work/state/dialup-hosts")
for name in de101 de102 sorvide102 proxy402 sorviproxynl603 nl603; do
  check "dialup-hosts names $name" grep -qx "$name.vpn.sandbox.test" <<<"$hosts"
done

# curl_api METHOD PATH [extra curl arguments...]: the body, a line break and the status.
curl_api() {
  local method=$1 path=$2
  shift 2
  curl -sS --cacert "$work/state/ca.crt" -X "$method" -H "Content-Type: application/json" \
    -H "x-app-key: $app_key" -w '\n%{http_code}' "$@" "$url$path"
}
control() { curl -sS --cacert "$work/state/ca.crt" -X "$1" -d "${2:-}" "$root/__sandbox/$3"; }

reply=$(curl_api POST '/my/account/jwt?language=en' -d '{"userName":"demo","password":"nope"}')
check "wrong password is refused with a JSON error" \
  [ "$reply" = $'{"errorCode":1001,"errorMessage":"Wrong user name or password"}\n401' ]

reply=$(curl_api POST '/my/account/jwt?language=en' -d '{"userName":"demo","password":"demo-password"}')
jwt=$(sed -n 's/^{"jwt":"\([^"]*\)"}$/\1/p' <<<"${reply%$'\n'*}")
check "sign-in answers a token" [ -n "$jwt" ]
segment=$(cut -d. -f2 <<<"$jwt" | tr '_-' '/+')
while ((${#segment} % 4)); do segment+="="; done
exp=$(base64 -d <<<"$segment" | sed -n 's/.*"exp":\([0-9]*\).*/\1/p')
left=$((exp - $(date +%s)))
check "token lives for --token-lifetime" [ "$left" -ge 595 -a "$left" -le 600 ]
bearer="Authorization: Bearer $jwt"

reply=$(curl_api GET '/my/account?fields=(id,userName,location,activeProduct.plan)&language=en' \
  -H "$bearer" -d '{}')
check "account has location and plan" contains "$reply" '"location":{"countrycode":"DE"'
check "account has the plan id" contains "$reply" '"activeProduct":{"plan":{"id":12'

signature=${jwt##*.}
tampered="${jwt%.*}.$([[ ${signature:0:1} == A ]] && echo B || echo A)${signature:1}"
reply=$(curl_api GET /my/account -H "Authorization: Bearer $tampered")
check "a token with a bad signature is refused" \
  [ "$reply" = $'{"errorCode":1004,"errorMessage":"Invalid token: bad signature"}\n401' ]
reply=$(app_key=wrong curl_api GET /my/account -H "$bearer")
check "a wrong application key is refused" \
  [ "$reply" = $'{"errorCode":1002,"errorMessage":"Invalid application key"}\n401' ]

filter='/my/servers/filters/74?filter_protocol=openvpn&filter_country=CH&filter_user_id=7315520'
filter+='&filter_user_latitude=52.52&filter_user_longitude=13.405'
reply=$(curl_api GET "$filter" -H "$bearer" -d '{}')
check "traffic filter lists the servers of a country" \
  contains "$reply" '{"id":1201,"displayName":"Sorviproxych201","hostname":"ch201.vpn.sandbox.test","countrycode":"ch","city":"Zürich","totalusers":64,"Max_Users":100}'
check "traffic filter leaves other countries out" lacks "$reply" '"countrycode":"de"'
reply=$(curl_api GET '/my/servers/filters/74?filter_protocol=openvpn' -H "$bearer" -d '{}')
check "a filter without its query keys is refused" \
  contains "$reply" $'"errorMessage":"Missing query parameter filter_country"}\n400'

device=$(curl_api POST /my/devices -H "$bearer" -d '{"linuxApp":true,"machineName":""}')
check "device registration answers 201" [ "${device##*$'\n'}" = 201 ]
device_id=$(sed -n 's/^{"id":\([0-9]*\),.*/\1/p' <<<"$device")
secret=$(sed -n 's/.*"tokenSecret":"\([0-9a-f]*\)".*/\1/p' <<<"$device")
reply=$(curl_api GET /my/devices -H "$bearer" -d '{}')
check "the new device is listed" contains "$reply" "\"tokenSecret\":\"$secret\""
token=$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' <<<"$device")
check "device-credentials holds the new device" \
  [ "$(cat "$work/state/device-credentials")" = "$token $secret" ]
check "device-credentials is private" [ "$(stat -c %a "$work/state/device-credentials")" = 600 ]

reply=$(curl_api GET /my/servers/1101/configs -H "$bearer" -d '{}')
check "the UDP configuration dials the row's host on 1194" contains "$reply" \
  '"type":"openvpn","port":1194,"clientdata":"--client\n--dev tun\n--proto udp\n--remote de101.vpn.sandbox.test 1194\n'
check "the TCP configuration dials the row's host on 443" contains "$reply" \
  '"type":"openvpn_tcp","port":443,"clientdata":"--client\n--dev tun\n--proto tcp-client\n--remote de101.vpn.sandbox.test 443\n'

bundle="/my/servers/groups/grp-de-01/configs/cfg-de-01/configuration.zip?countryCode=DE&secret=$secret"
status=$(curl_api GET "$bundle" -H "X-DEVICE-ID: $device_id" -H "X-DEVICE-SECRET: $secret" \
  -d '{}' -o "$work/bundle.zip")
check "bundle download answers 200" [ "${status##*$'\n'}" = 200 ]
unzip -q "$work/bundle.zip" -d "$work/bundle"
check "bundle holds the sandbox's CA" cmp -s "$work/bundle/ca.crt" "$work/state/ca.crt"
verifies() { openssl verify -CAfile "$work/state/ca.crt" -purpose sslclient "$1" >/dev/null; }
check "bundle client certificate is signed by the CA" verifies "$work/bundle/client.crt"
check "bundle client key belongs to the certificate" cmp -s \
  <(openssl pkey -in "$work/bundle/client.key" -pubout) \
  <(openssl x509 -in "$work/bundle/client.crt" -noout -pubkey)
reply=$(curl_api GET "${bundle%secret=*}secret=0000" -H "X-DEVICE-SECRET: 0000" -d '{}')
check "bundle download with an unknown secret is refused" contains "$reply" $'"errorCode":1006'

control POST '{"method":"GET","path":"/v2/my/account","status":503,"errorCode":77,"times":1}' fail \
  >/dev/null
reply=$(curl_api GET /my/account -H "$bearer" -d '{}')
check "a json switch answers its status and error body" \
  [ "$reply" = $'{"errorCode":77,"errorMessage":"Injected failure"}\n503' ]
reply=$(curl_api GET /my/account -H "$bearer" -d '{}')
check "a switch used its times is gone" [ "${reply##*$'\n'}" = 200 ]

control POST '{"path":"/v2/my/servers/filters/*","kind":"html"}' fail >/dev/null
reply=$(curl_api GET "$filter" -H "$bearer" -d '{}')
check "an html switch answers a 502 page" contains "$reply" $'502 Bad Gateway</title>'
check "an html switch answers status 502" [ "${reply##*$'\n'}" = 502 ]

control POST '{"path":"/v2/my/devices","kind":"hang","seconds":30}' fail >/dev/null
started=$(date +%s%N)
if curl_api GET /my/devices -H "$bearer" -m 1 >/dev/null 2>&1; then answered=yes; else answered=no; fi
check "a hang switch never answers" [ "$answered" = no ]
check "a hang switch holds the request" [ $((($(date +%s%N) - started) / 1000000)) -ge 900 ]

control POST '{"path":"/v2/my/account","kind":"huge","bytes":3000000,"times":1}' fail >/dev/null
headers=$(curl_api GET /my/account -H "$bearer" -D - -o "$work/huge")
check "a huge switch declares its length" contains "$headers" $'Content-Length: 3000000\r'
check "a huge switch sends one JSON string of that length" \
  [ "$(wc -c <"$work/huge")" = 3000000 -a "$(head -c 2 "$work/huge")$(tail -c 2 "$work/huge")" = '"aa"' ]
control POST '{"path":"/v2/my/account","kind":"huge","bytes":3000000,"chunked":true,"times":1}' fail >/dev/null
headers=$(curl_api GET /my/account -H "$bearer" -D - -o "$work/huge")
check "a chunked huge switch declares no length" lacks "$headers" 'Content-Length'
check "a chunked huge switch sends all of it" [ "$(wc -c <"$work/huge")" = 3000000 ]

control POST '{"path":"/v2/my/account","kind":"cut","body":"{\"id\":7315520}","times":1}' fail >/dev/null
if reply=$(curl_api GET /my/account -H "$bearer" -D - 2>"$work/cut.err"); then cut=no; else cut=yes; fi
check "a cut switch closes the connection early" [ "$cut" = yes ]
check "a cut switch declares the whole length" contains "$reply" $'Content-Length: 14\r'
check "a cut switch sends half of the body" ends_with "${reply%$'\n'*}" $'\r\n\r\n{"id":7'
check "curl reports the missing bytes" contains "$(cat "$work/cut.err")" '7 bytes remaining'

control POST '{"path":"/v2/my/account","status":200,"bodyBase64":"UEsDBAD/","times":1}' fail >/dev/null
curl_api GET /my/account -H "$bearer" -o "$work/binary" >/dev/null
check "a bodyBase64 switch serves the bytes" cmp -s "$work/binary" <(printf 'PK\003\004\000\377')
reply=$(control POST '{"path":"/x","body":"a","bodyBase64":"YQ=="}' fail)
check "body and bodyBase64 exclude each other" contains "$reply" '"errorCode":1000'

log=$(control GET '' requests)
check "the log keeps the sign-in body" \
  contains "$log" '"body":"{\"userName\":\"demo\",\"password\":\"demo-password\"}"'
# One line per record, cut at the first "}", which every body here opens with "{".
records=$(grep -o '{"method":[^}]*}' <<<"$log")
account=$(grep -F '"path":"/v2/my/account?fields=(id,userName,location,activeProduct.plan)' \
  <<<"$records" | head -1)
check "the log keeps the method of a GET with a body" starts_with "$account" '{"method":"GET",'
check "the log keeps the body of a GET" ends_with "$account" '"body":"{}'
download=$(grep -F '"path":"/v2/my/servers/groups/' <<<"$records" | head -1)
check "the log shows the download's headers" contains "$download" "[\"X-DEVICE-SECRET\",\"$secret\"]"
check "the log shows the download without Authorization" lacks "$download" 'Authorization'

control POST '' reset >/dev/null
check "reset empties the log" [ "$(control GET '' requests)" = "[]" ]
reply=$(curl_api GET /my/devices -H "$bearer" -d '{}')
check "reset forgets devices and lifts switches" [ "$reply" = $'[]\n200' ]
check "reset empties device-credentials" [ ! -s "$work/state/device-credentials" ]

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
check "SIGTERM stops it with status 0" [ "$status" = 0 ]
check "nothing on standard error" [ ! -s "$work/stderr" ]

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
