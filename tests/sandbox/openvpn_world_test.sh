#!/usr/bin/env bash
# Brings the test world up (sandbox/world.sh), registers a device through the API from the client
# namespace, and connects a plain OpenVPN client with the device's bundle and the server
# configuration the API serves, over UDP and over TCP: the tunnel comes up and carries a ping,
# and a wrong secret or a deleted device ends in AUTH_FAILED. Then the world goes down and
# nothing of it may be left.
# Usage: openvpn_world_test.sh PATH/TO/norvane-sandbox   (root; exit 77 when it cannot run)
set -euo pipefail

sandbox=${1:?usage: $0 PATH/TO/norvane-sandbox}
if ((EUID != 0)); then
  echo "skipped: needs root"
  exit 77
fi
for tool in openvpn ping curl unzip sudo wg wireguard-go; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

app_key=Wm4KpTa7VrLq2NxHc9ZbYe3JuGf8Rs5Dk6Pn1HoVw
api=https://198.18.0.1:8443/v2
domain=vpn.sandbox.test
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_world "$sandbox" t
check "up names the API" contains "$(cat "$work/up.out")" "API:             $api"
check "the client's veth starts with rp_filter 2" \
  [ "$(in_client cat "/proc/sys/net/ipv4/conf/$client_veth/rp_filter")" = 2 ]

# Labels the client derives from display names: a row's own, the traffic catalogue's with the
# brand words stripped, the torrent catalogue's lower-cased name.
resolves() { [[ $(in_client getent hosts "$1.$domain") == "198.18.0.1 "* ]]; }
check "a row's host name resolves in the client" resolves fr402
check "a traffic label resolves in the client" resolves de102
check "a torrent label resolves in the client" resolves sorvide102
check "a name cut after the brand word resolves in the client" resolves proxy402
unknown_on_host() { ! getent hosts "$1.$domain" >/dev/null; }
check "the host's own /etc knows nothing of them" unknown_on_host de101

# api METHOD PATH [curl arguments...], from the client namespace, trusting only the sandbox CA.
api() {
  local method=$1 path=$2
  shift 2
  in_client curl -sS --cacert "$state/api/ca.crt" -X "$method" -H "x-app-key: $app_key" \
    -H "Content-Type: application/json" "$@" "$api$path"
}

jwt=$(json_text jwt "$(api POST /my/account/jwt -d '{"userName":"demo","password":"demo-password"}')")
check "sign-in over the veth with the certificate naming 198.18.0.1" [ -n "$jwt" ]
bearer="Authorization: Bearer $jwt"
device=$(api POST /my/devices -H "$bearer" -d '{"linuxApp":true,"machineName":""}')
device_id=$(sed -n 's/^{"id":\([0-9]*\),.*/\1/p' <<<"$device")
token=$(json_text token "$device")
secret=$(json_text tokenSecret "$device")
check "a device is registered" [ -n "$token" -a -n "$secret" ]

configs=$(api GET /my/servers/1101/configs -H "$bearer")
check "UDP configuration on port 1194" contains "$configs" '"type":"openvpn","port":1194,'
check "TCP configuration on port 443" contains "$configs" '"type":"openvpn_tcp","port":443,'

bundle_dir=$work/bundle
mkdir -p "$bundle_dir"
bundle="/my/servers/groups/grp-de-01/configs/cfg-de-01/configuration.zip?countryCode=DE"
api GET "$bundle&secret=$secret" -H "X-DEVICE-ID: $device_id" -H "X-DEVICE-SECRET: $secret" \
  -o "$bundle_dir/configuration.zip"
unzip -q "$bundle_dir/configuration.zip" -d "$bundle_dir"
check "the bundle holds CA, certificate and key" \
  test -s "$bundle_dir/ca.crt" -a -s "$bundle_dir/client.crt" -a -s "$bundle_dir/client.key"

# The option lines of a configuration type, one a line; --ncp-disable goes, as the client drops
# it (OpenVPN 2.6 refuses it).
client_options() {
  grep -o "\"type\":\"$1\",\"port\":[0-9]*,\"clientdata\":\"[^\"]*\"" <<<"$configs" |
    sed 's/.*"clientdata":"\(.*\)"$/\1/; s/\\n/\n/g' | grep -vx -- '--ncp-disable'
}

write_auth() {
  (umask 077 && printf '%s\n%s\n' "$2" "$3" >"$1")
}

# start_client NAME TYPE AUTH_FILE: starts "sudo openvpn" in the client namespace, as the
# client does, and waits for its PID file; the log is $work/NAME.log.
start_client() {
  local name=$1 type=$2 auth=$3 line
  local -a options=()
  while IFS= read -r line; do
    read -ra words <<<"$line"
    options+=("${words[@]}")
  done < <(client_options "$type")
  rm -f "$work/$name.pid"
  in_client sudo openvpn "${options[@]}" --cd "$bundle_dir" --ca ca.crt --cert client.crt \
    --key client.key --auth-user-pass "$auth" --daemon --log "$work/$name.log" \
    --writepid "$work/$name.pid" --pull-filter ignore route-ipv6 \
    --pull-filter ignore ifconfig-ipv6 2>"$work/$name.err"
  # OpenVPN removes its PID file when it ends, as it does at once after AUTH_FAILED.
  local tries=100
  until [[ -s $work/$name.pid ]] || grep -qs 'process exiting' "$work/$name.log"; do
    ((tries-- > 0)) || break
    sleep 0.05
  done
}

# log_shows NAME PHRASE: waits up to 15 s for the phrase in the client's log.
log_shows() {
  local tries=150
  until grep -qF -- "$2" "$work/$1.log" 2>/dev/null; do
    ((tries-- > 0)) || return 1
    sleep 0.1
  done
}

stop_client() {
  local pid tries=100
  pid=$(cat "$work/$1.pid" 2>/dev/null) || return 1
  in_client kill "$pid" 2>/dev/null || true
  while in_client test -d "/proc/$pid"; do
    ((tries-- > 0)) || return 1
    sleep 0.05
  done
}

# through_tunnel NAME ADDRESS: routed over a tun device and answers a ping.
through_tunnel() {
  [[ $(in_client ip route get "$2") == "$2 dev tun"* ]] && in_client ping -c 1 -W 2 "$2" >/dev/null
}

# Outside the world, pidof lists every openvpn of the machine: the servers must not be among
# them, neither by name, as the client's teardown looks, nor by path, as a server started
# through a link to the binary would show.
servers_hidden() {
  local by_name by_path pid
  by_name=" $(pidof openvpn) "
  by_path=" $(pidof "$(command -v openvpn)") "
  for pid in "${servers[openvpn_udp_pid]}" "${servers[openvpn_tcp_pid]}"; do
    [[ $by_name != *" $pid "* && $by_path != *" $pid "* ]] || return 1
  done
}

declare -A servers=()
while IFS='=' read -r key value; do servers[$key]=$value; done <"$state/world.env"

write_auth "$work/auth" "$token" "$secret"
write_auth "$work/wrong-auth" "$token" "0000$secret"
for protocol in udp tcp; do
  if [[ $protocol == udp ]]; then type=openvpn tunnel=198.18.10.1; else type=openvpn_tcp tunnel=198.18.11.1; fi
  start_client "$protocol" "$type" "$work/auth"
  check "$protocol: sudo openvpn starts quietly" [ ! -s "$work/$protocol.err" ]
  check "$protocol: the tunnel comes up" log_shows "$protocol" 'Initialization Sequence Completed'
  check "$protocol: a ping to $tunnel goes through the tunnel" through_tunnel "$protocol" "$tunnel"
  check "$protocol: pidof openvpn in the world sees the client alone" \
    [ "$(in_client pidof openvpn)" = "$(cat "$work/$protocol.pid")" ]
  check "$protocol: pidof openvpn on the host does not see the servers" servers_hidden
  check "$protocol: the client stops" stop_client "$protocol"

  start_client "$protocol-wrong" "$type" "$work/wrong-auth"
  check "$protocol: a wrong secret gets AUTH_FAILED" log_shows "$protocol-wrong" AUTH_FAILED
  stop_client "$protocol-wrong" 2>/dev/null || true
done

api DELETE "/my/devices/$device_id" -H "$bearer" >/dev/null
start_client deleted openvpn "$work/auth"
check "a deleted device gets AUTH_FAILED" log_shows deleted AUTH_FAILED
stop_client deleted || true

world_down_leaves_nothing "the sandbox, the servers and the namespace holder"
check "the client namespace's /etc/netns never reached the host" [ ! -e "/etc/netns/$client_ns" ]

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
