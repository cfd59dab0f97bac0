#!/usr/bin/env bash
# Brings the test world up (sandbox/world.sh) and connects a plain WireGuard client from the
# client namespace the way the client does: a key pair from wg, the public key registered with
# the key service over TLS checked against the pinned CA alone (no host-name check), a wg-quick
# file from the answer, wg-quick up. The tunnel carries a ping and shows a handshake, and goes
# down again. Wrong credentials and a certificate from another CA are refused. Then the world
# goes down and nothing of it may be left.
# Usage: wireguard_world_test.sh PATH/TO/norvane-sandbox   (root; exit 77 when it cannot run)
set -euo pipefail

sandbox=${1:?usage: $0 PATH/TO/norvane-sandbox}
if ((EUID != 0)); then
  echo "skipped: needs root"
  exit 77
fi
for tool in wg wg-quick wireguard-go nft openvpn openssl ping curl base64; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

app_key=Wm4KpTa7VrLq2NxHc9ZbYe3JuGf8Rs5Dk6Pn1HoVw
api=https://198.18.0.1:8443
host=de101.vpn.sandbox.test
pinned_ca=/usr/local/norvane/wireguard/ca.crt
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_world "$sandbox" w
declare -A servers=()
while IFS='=' read -r key value; do servers[$key]=$value; done <"$state/world.env"
server_key=$(cat "$state/wireguard/server.pub")

check "up names the key service" \
  contains "$(cat "$work/up.out")" "Key service:     https://198.18.0.1:1337/addKey"
check "the pinned CA is where the client looks for it" \
  cmp -s <(in_client cat "$pinned_ca") "$state/keyservice/ca.crt"
check "the client sees no WireGuard interface of the servers" \
  [ -z "$(in_client wg show interfaces)" ]
# pidof outside the world lists every wireguard-go of the machine, by name or by path.
server_hidden() {
  local by_name by_path
  by_name=" $(pidof wireguard-go) "
  by_path=" $(pidof "$(command -v wireguard-go)") "
  [[ $by_name != *" ${servers[wireguard_pid]} "* && $by_path != *" ${servers[wireguard_pid]} "* ]]
}
check "pidof wireguard-go on the host does not see the server's" server_hidden
own_mounts() {
  local server_mnt
  server_mnt=$(readlink "/proc/${servers[wireguard_pid]}/ns/mnt")
  [[ $server_mnt != "$(readlink /proc/self/ns/mnt)" &&
    $server_mnt != "$(readlink "/proc/${servers[holder]}/ns/mnt")" ]]
}
check "the server's wireguard-go has a mount namespace (and /run/wireguard) of its own" own_mounts

# From the client namespace, trusting only the API's CA; secrets go on standard input.
control() {
  in_client curl -sS --cacert "$state/api/ca.crt" -X "$1" -d "${2:-}" "$api/__sandbox/$3"
}
jwt=$(printf '{"userName":"demo","password":"demo-password"}' |
  in_client curl -sS --cacert "$state/api/ca.crt" -H "x-app-key: $app_key" \
    -H "Content-Type: application/json" --data-binary @- "$api/v2/my/account/jwt")
jwt=$(json_text jwt "$jwt")
device=$(printf 'Authorization: Bearer %s\n' "$jwt" |
  in_client curl -sS --cacert "$state/api/ca.crt" -H "x-app-key: $app_key" -H @- \
    -H "Content-Type: application/json" -d '{"linuxApp":true,"machineName":""}' \
    "$api/v2/my/devices")
token=$(json_text token "$device")
secret=$(json_text tokenSecret "$device")
check "a device is registered" [ -n "$token" -a -n "$secret" ]

private_key=$(in_client wg genkey)
public_key=$(in_client wg pubkey <<<"$private_key")

# key_request TOKEN SECRET: the raw HTTP reply to GET /addKey?pubkey=..., over TLS whose chain
# openssl checks against the pinned CA alone, without comparing names, as the client does (curl
# cannot check a chain without the name). The credentials travel on standard input.
key_request() {
  local encoded=${public_key//+/%2B} basic
  encoded=${encoded//\//%2F}
  encoded=${encoded//=/%3D}
  basic=$(printf '%s:%s' "$1" "$2" | base64 -w0)
  printf '%s\r\n' "GET /addKey?pubkey=$encoded HTTP/1.1" "Host: $host:1337" \
    "Authorization: Basic $basic" "Connection: close" "" |
    in_client openssl s_client -quiet -verify_quiet -verify_return_error -no-CApath -no-CAstore \
      -CAfile "$pinned_ca" -servername "$host" -connect "$host:1337" 2>>"$work/tls.err"
}
status_of() { head -n 1 <<<"$1" | cut -d' ' -f2; }
body_of() { sed '1,/^\r$/d' <<<"$1"; }

reply=$(key_request "$token" "$secret")
answer=$(body_of "$reply")
peer_ip=$(json_text peer_ip "$answer")
check "the key service answers 200" [ "$(status_of "$reply")" = 200 ]
check "status OK" contains "$answer" '"status":"OK"'
in_pool() {
  [[ $1 =~ ^198\.18\.20\.([0-9]+)/32$ ]] && ((BASH_REMATCH[1] >= 2 && BASH_REMATCH[1] <= 254))
}
check "peer_ip is a /32 of the tunnel network" in_pool "$peer_ip"
check "server_key is the server's public key" \
  [ "$(json_text server_key "$answer")" = "$server_key" ]
check "server_port 51820" contains "$answer" '"server_port":51820'
check "dns_servers is the tunnel's .1" [ "$(json_text dns_servers "$answer")" = 198.18.20.1 ]

# write_in_client PATH: standard input into a new file of mode 0600 in the client's namespaces.
# shellcheck disable=SC2016 # the inner shell expands $1
write_in_client() { in_client sh -c 'umask 077 && cat >"$1"' sh "$1"; }

# The interface file, as the client writes it, mode 0600 in the world's own /etc/wireguard.
printf '[Interface]\nAddress = %s\nPrivateKey = %s\n\n[Peer]\nPublicKey = %s\n%s\n%s\n%s' \
  "$peer_ip" "$private_key" "$server_key" "AllowedIPs = 0.0.0.0/0" \
  "Endpoint = $host:51820" "PersistentKeepalive = 25" |
  write_in_client /etc/wireguard/norvane.conf
status=0
in_client wg-quick up norvane >"$work/up.log" 2>&1 || status=$?
check "wg-quick up norvane succeeds" [ "$status" = 0 ]
check "the client lists its own interface alone" [ "$(in_client wg show interfaces)" = norvane ]
through_tunnel() {
  [[ $(in_client ip route get 198.18.20.1) == "198.18.20.1 dev norvane "* ]] &&
    in_client ping -c 1 -W 2 198.18.20.1 >/dev/null
}
check "a ping to 198.18.20.1 goes through the tunnel" through_tunnel
handshake() {
  local line
  line=$(in_client wg show norvane latest-handshakes)
  [[ $line == "$server_key"$'\t'* && ${line##*$'\t'} -gt 0 ]]
}
check "wg show has a handshake with the server" handshake
api_answers() {
  [[ $(in_client curl -sS -o /dev/null -w '%{http_code}' --cacert "$state/api/ca.crt" \
    "$api/__sandbox/requests") == 200 ]]
}
check "the API answers through the tunnel" api_answers

status=0
in_client wg-quick down norvane >>"$work/up.log" 2>&1 || status=$?
check "wg-quick down norvane succeeds" [ "$status" = 0 ]
check "the interface is gone" [ -z "$(in_client wg show interfaces)" ]
client_go_ended() {
  local tries=50
  while in_client pidof wireguard-go >/dev/null; do
    ((tries-- > 0)) || return 1
    sleep 0.1
  done
}
check "the client's wireguard-go ends" client_go_ended
check "the server's wireguard-go still runs" running "${servers[wireguard_pid]}"

reply=$(key_request "$token" "0000$secret")
check "a wrong secret gets 401" [ "$(status_of "$reply")" = 401 ]
check "with a JSON body that is not OK" contains "$(body_of "$reply")" '{"status":"ERROR",'

control POST '{"certificate":"other-ca"}' keyservice >/dev/null
: >"$work/tls.err"
reply=$(key_request "$token" "$secret") || true
check "another CA's certificate naming the host is refused" [ -z "$reply" ]
check "as a failed verification" grep -q 'verify' "$work/tls.err"
control POST '{"certificate":"other-host"}' keyservice >/dev/null
reply=$(key_request "$token" "$secret")
check "the pinned CA's certificate naming another host is accepted" \
  contains "$(body_of "$reply")" '"status":"OK"'
control POST '{"certificate":"pinned"}' keyservice >/dev/null

world_down_leaves_nothing "the servers, wireguard-go and both namespace holders"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
