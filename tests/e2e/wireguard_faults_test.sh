#!/usr/bin/env bash
# Key service answers the WireGuard driver must refuse or cannot use, end to end in the sandbox
# world (sandbox/world.sh): each refused entry in each tested field, an answer wg-quick cannot
# bring up, and a key service that never answers. Each row checks what the user sees, the files
# and the client's host state. Skips (77) when not root or a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with wg wg-quick wireguard-go nft

start_world "$sandbox"
norvanevpn() { in_client "$binary" "$@"; }
# answer_once BODY: the key service's next answer, with status 200.
answer_once() {
  control POST fail "{\"path\":\"/addKey\",\"status\":200,\"body\":$1,\"times\":1}" >/dev/null
}
interface_file() { in_client bash -c 'stat -c %a /etc/wireguard/norvane.conf; cat /etc/wireguard/norvane.conf'; }
connect_lines='Prepare Wireguard connection ...'$'\n''Select server ... '

setup_client
key=$(cat "$state/wireguard/server.pub")
# answer PEER_IP SERVER_KEY SERVER_PORT NOTE: a key answer with these JSON values.
answer() {
  printf '{"status":"OK","peer_ip":%s,"server_key":%s,"server_port":%s,"dns_servers":"198.18.20.1","note":%s}' \
    "$@"
}
in_client bash -c 'printf "[Interface]\n# an earlier tunnel\n" >/etc/wireguard/norvane.conf'
before=$(client_state)
files=$(credential_checksums)
earlier=$(interface_file)
control DELETE requests >/dev/null

# Every refused entry in the middle of every field the entries are tested in (dns_servers has
# checks of its own), as JSON text: "#", "-", ";", "'", the double quote, a line feed, backslash
# and n, "|". Trimming at both ends must not save any of them.
refused=('#' '-' ';' "'" '\"' '\n' '\\n' '|')
rows=0
for field in peer_ip server_key server_port note; do
  for entry in "${refused[@]}"; do
    peer='"198.18.20.9/32"' server="\"$key\"" port=51820 note='"a b"'
    case $field in
      peer_ip) peer="\"198.18.20.9${entry}/32\"" ;;
      server_key) server="\"${key:0:20}${entry}${key:20}\"" ;;
      server_port) port="\"518${entry}20\"" ;;
      note) note="\"a${entry}b\"" ;;
    esac
    row="$field with $entry"
    answer_once "$(answer "$peer" "$server" "$port" "$note")"
    status=0
    out=$(norvanevpn --wireguard --country-code de --connect) || status=$?
    [[ $status == 0 && $out == "$connect_lines"*$'\nConnecting ... \nWIREGUARD error: invalid response!' ]] ||
      fail "$row: status $status: $out"
    [[ $(interface_file) == "$earlier" ]] || fail "$row: the interface file changed"
    [[ $(credential_checksums) == "$files" ]] || fail "$row: config.ini or auth changed"
    expect_client_state "$before" "$row"
    rows=$((rows + 1))
  done
done
requests=$(control GET requests | grep -o '"/addKey[^"]*"' | wc -l)
[[ $requests == "$rows" ]] || fail "$rows refused answers took $requests key requests"
# The run ends itself: the filter value stays saved until the next stop or failed connect.
[[ $(saved_filter) == 2 ]] || fail "save file after the refused answers: $(saved_filter)"
echo "ok   $rows refused answers"

# An answer that passes the checks but holds no usable server key: wg-quick fails and undoes
# its own steps; the interface file it read stays.
answer_once "$(answer '"198.18.20.9/32"' '"x"' 51820 '"a b"')"
status=0
out=$(norvanevpn --wireguard --country-code de --connect) || status=$?
server=$(sed -n 's/^Select server ... //p' <<<"$out")
[[ $status == 0 && $out == "$connect_lines$server"$'\nConnecting ... \nWIREGUARD error: cannot connect to server "'"$server.vpn.sandbox.test"$'"!\nwg-quick error output:\n'* ]] ||
  fail "wg-quick up fails: status $status: $out"
[[ $out == *"Key is not the correct length or format"* ]] || fail "wg-quick's own error: $out"
interface=$(interface_file)
[[ $interface == 600$'\n'*$'\nPublicKey = x\n'* ]] || fail "interface file: $interface"
expect_client_state "$before" "wg-quick up fails"
! in_client pidof wireguard-go >/dev/null || fail "wg-quick up fails: wireguard-go runs on"
[[ $(credential_checksums) == "$files" ]] || fail "wg-quick up fails: config.ini or auth changed"
[[ $(saved_filter) == 2 ]] || fail "save file after wg-quick failed: $(saved_filter)"
echo "ok   wg-quick up fails"

# A key service that takes the request and never answers: the client gives up after its own
# 30 s and goes through the failure path, which puts the saved filter value back.
control POST fail '{"path":"/addKey","kind":"hang","seconds":90,"times":1}' >/dev/null
started=$EPOCHREALTIME
status=0
out=$(norvanevpn --wireguard --country-code de --connect 2>"$work/err") || status=$?
took=$(seconds_since "$started")
[[ $status == 0 && $out == "$connect_lines"*$'\nConnecting ... \nConnection failed: '* ]] ||
  fail "no answer: status $status: $out"
[[ $(wc -l <<<"$out") == 4 ]] || fail "no answer: more than one failure line: $out"
grep -q 'connect failed with' "$work/err" || fail "no diagnostic report: $(cat "$work/err")"
within 30 40 "$took" || fail "no answer: the client gave up after $took s"
[[ $(interface_file) == "$interface" ]] || fail "no answer: the interface file changed"
[[ $(credential_checksums) == "$files" ]] || fail "no answer: config.ini or auth changed"
expect_client_state "$before" "no answer"
[[ $(saved_filter) == none ]] || fail "no answer: save file $(saved_filter)"
echo "ok   key service that never answers ($took s)"
echo "wireguard_faults_test passed"
