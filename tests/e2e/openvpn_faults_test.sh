#!/usr/bin/env bash
# OpenVPN processes that will not end and a connect stopped with Ctrl+C, end to end in the
# sandbox world (sandbox/world.sh), with a stand-in for openvpn (openvpn_stub.sh) where the real
# one would come up. Each row checks what the user sees, the files and the client's host state.
# Skips (77) when not root or a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn sudo wg wg-quick wireguard-go nft

start_world "$sandbox"
norvanevpn() { in_client "$binary" "$@"; }
setup_client
before=$(client_state)
files=$(credential_checksums)
found='OpenVPN process found, terminating all OpenVPN process ... '
stopped='The OpenVPN connection was stopped!'

# start_connect: a connect in the background; its output goes to $work/out and $work/err, its PID
# in the world to /usr/local/client.pid, and $connect is the PID of the world.sh exec.
start_connect() {
  in_client bash -c 'echo $$ >/usr/local/client.pid; exec "$@"' _ \
    "$binary" --country-code de --connect >"$work/out" 2>"$work/err" &
  connect=$!
}
# wait_for WHAT COMMAND...: polls the command for up to 30 s.
wait_for() {
  local what=$1 tries=300
  shift
  until "$@"; do
    ((tries-- > 0)) || fail "$what did not happen"
    sleep 0.1
  done
}
interrupt_connect() { in_client bash -c 'kill -INT "$(cat /usr/local/client.pid)"'; }
stub_started() { [[ $(stub_events) == *started* ]]; }
printed() { grep -qxF -- "$1" "$work/out"; }

# Ctrl+C while the log is watched: the stop line, status 0, and nothing done before is undone:
# the OpenVPN process runs on and the filter value stays saved, not tightened.
install_openvpn_stub silent
start_connect
wait_for "the OpenVPN start" stub_started
sleep 1 # a scan or two into the watch
interrupt_connect
started=$EPOCHREALTIME
status=0
wait "$connect" || status=$?
took=$(seconds_since "$started")
[[ $status == 0 ]] || fail "Ctrl+C in the watch: status $status: $(cat "$work/out" "$work/err")"
[[ $(tail -n 1 "$work/out") == "$stopped" ]] || fail "Ctrl+C in the watch: $(cat "$work/out")"
! grep -q 'An error occured' "$work/out" || fail "Ctrl+C in the watch reports a failed tunnel"
within 0 6 "$took" || fail "Ctrl+C in the watch took $took s to end the run"
pid=$(in_client pidof openvpn) || fail "Ctrl+C in the watch: the OpenVPN process is gone"
expect_client_state "${before/openvpn: /openvpn: $pid}" "Ctrl+C in the watch"
[[ $(saved_filter) == 2 ]] || fail "Ctrl+C in the watch: save file $(saved_filter)"
[[ $(credential_checksums) == "$files" ]] || fail "Ctrl+C in the watch changed config.ini or auth"
out=$(norvanevpn --stop)
[[ $out == "$found"$'\nAll OpenVPN processes are terminated!' ]] || fail "stop after Ctrl+C: $out"
expect_client_state "$before" "stop after Ctrl+C"
[[ $(saved_filter) == none ]] || fail "stop after Ctrl+C: save file $(saved_filter)"
echo "ok   Ctrl+C in the watch"

# An OpenVPN that ignores SIGTERM, up as far as the client can tell.
install_openvpn_stub deaf
out=$(norvanevpn --country-code de --connect)
[[ $out == *$'\nVPN connection established.' ]] || fail "connect with a deaf OpenVPN: $out"
deaf=$(in_client pidof openvpn)
up=$(client_state)

# Ctrl+C in the teardown of the next connect ends it there, before the next kill: the deaf
# OpenVPN took one polite kill and runs on.
in_client bash -c ': >/usr/local/openvpn-stub/events'
start_connect
wait_for "the teardown" printed "$found"
interrupt_connect
started=$EPOCHREALTIME
status=0
wait "$connect" || status=$?
took=$(seconds_since "$started")
[[ $status == 0 && $(tail -n 1 "$work/out") == "$stopped" ]] ||
  fail "Ctrl+C in the teardown: status $status: $(cat "$work/out" "$work/err")"
within 0 6 "$took" || fail "Ctrl+C in the teardown took $took s to end the run"
[[ $(stub_events) == TERM ]] || fail "Ctrl+C in the teardown: the stand-in saw $(stub_events)"
[[ $(in_client pidof openvpn) == "$deaf" ]] || fail "Ctrl+C in the teardown ended OpenVPN"
expect_client_state "$up" "Ctrl+C in the teardown"
[[ $(saved_filter) == 2 ]] || fail "Ctrl+C in the teardown: save file $(saved_filter)"
echo "ok   Ctrl+C in the teardown"

# The stop then kills politely three times (2, 3 and 4 s apart), then once by force.
in_client bash -c ': >/usr/local/openvpn-stub/events'
started=$EPOCHREALTIME
out=$(norvanevpn --stop)
took=$(seconds_since "$started")
[[ $out == "$found"$'\nAll OpenVPN processes are terminated!' ]] || fail "stop a deaf OpenVPN: $out"
[[ $(stub_events) == $'TERM\nTERM\nTERM\nended 137' ]] ||
  fail "stop a deaf OpenVPN: the stand-in saw $(stub_events)"
within 11 20 "$took" || fail "stop a deaf OpenVPN took $took s, not 2+3+4+2"
expect_client_state "$before" "stop a deaf OpenVPN"
[[ $(saved_filter) == none ]] || fail "stop a deaf OpenVPN: save file $(saved_filter)"
[[ $(credential_checksums) == "$files" ]] || fail "a deaf OpenVPN changed config.ini or auth"
echo "ok   OpenVPN that ignores SIGTERM"

# An OpenVPN that survives everything. pidof skips zombies and root's SIGKILL ends any process
# of the world, so what survives here is what a service manager restarts each time: a
# supervisor (not named openvpn) that starts a new openvpn whenever the last one ended. A
# WireGuard tunnel is up and IPv6 is off, and the stop ends before either is touched.
in_client rm -f /usr/local/sbin/openvpn
out=$(norvanevpn --wireguard --country-code de --connect)
[[ $out == *$'\nVPN connection established.' ]] || fail "WireGuard connect: $out"
in_client sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
up=$(client_state)
in_client bash -c 'echo $$ >/usr/local/supervisor.pid
  trap "kill \$child; exit 0" TERM
  while :; do
    (exec -a openvpn sleep 600) &
    child=$!
    wait $child
    echo "ended $?" >>/usr/local/supervisor.events
  done' </dev/null >/dev/null 2>&1 &
supervisor=$!
wait_for "the first openvpn" in_client pidof openvpn >/dev/null
started=$EPOCHREALTIME
status=0
out=$(norvanevpn --stop) || status=$?
took=$(seconds_since "$started")
last=$(in_client pidof openvpn)
[[ $status == 1 ]] || fail "stop an OpenVPN that survives: status $status"
[[ $out == "$found"$'\n'"Cannot terminate VPN processes : Exit! (PIDs: $last)" ]] ||
  fail "stop an OpenVPN that survives: $out (now running: $last)"
[[ $(in_client cat /usr/local/supervisor.events) == \
  $'ended 143\nended 143\nended 143\nended 137\nended 137\nended 137' ]] ||
  fail "not 3 polite and 3 forced kills: $(in_client cat /usr/local/supervisor.events)"
within 18 30 "$took" || fail "stop an OpenVPN that survives took $took s, not 18"
expect_client_state "${up/openvpn: /openvpn: $last}" "stop an OpenVPN that survives"
[[ $(saved_filter) == 2 ]] || fail "stop an OpenVPN that survives: save file $(saved_filter)"
in_client bash -c 'kill "$(cat /usr/local/supervisor.pid)"'
wait "$supervisor"
wait_for "the last openvpn to end" eval '! in_client pidof openvpn >/dev/null'
out=$(norvanevpn --stop)
[[ $out == *"All Wireguard interfaces are terminated!" ]] || fail "stop WireGuard: $out"
expect_client_state "$before" "stop after an OpenVPN that survived"
[[ $(saved_filter) == none ]] || fail "final stop: save file $(saved_filter)"
echo "ok   OpenVPN that survives every kill"
echo "openvpn_faults_test passed"
