#!/usr/bin/env bash
# An OpenVPN that starts and never logs a known phrase, end to end in the sandbox world
# (sandbox/world.sh) with a stand-in for openvpn (openvpn_stub.sh): the log watch gives up after
# its 60 scans with the failure lines, leaves the process and the saved filter value to the next
# stop, and that stop puts everything back. Takes over a minute. Skips (77) when not root or a
# tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn sudo

start_world "$sandbox"
norvanevpn() { in_client "$binary" "$@"; }
setup_client
before=$(client_state)
files=$(credential_checksums)
install_openvpn_stub silent

started=$EPOCHREALTIME
out=$(norvanevpn --country-code de --connect)
took=$(seconds_since "$started")
log=$(sed -n 's/^See the OpenVPN log for details: //p' <<<"$out")
[[ $log == /home/tester/.norvane/logs/log-*.log ]] || fail "no log line: $out"
# No phrase, a start with status 0 and nothing on standard error: no other failure lines.
lines=$(grep -vxF -e 'The "CA" certificate is missing!' -e 'Downloading configuration ... ' \
  -e 'Installing configuration ... ' <<<"$out")
[[ $lines == $'Prepare OpenVPN connection ...\nSelect server ... '*$'\nConnecting ... \nAn error occured! The VPN connection failed!\nOpenVPN command: sudo openvpn '*" --log $log "*$' --pull-filter ignore ifconfig-ipv6\nSee the OpenVPN log for details: '"$log" ]] ||
  fail "failure lines: $out"
within 60 80 "$took" || fail "the watch took $took s, not 60 scans a second apart"
[[ $(in_client cat "$log") == "OpenVPN stand-in started" ]] || fail "log: $(in_client cat "$log")"

# No teardown follows a failed tunnel: the process runs on and the filter value stays saved.
pid=$(in_client pidof openvpn) || fail "the OpenVPN process is gone after the watch"
expect_client_state "${before/openvpn: /openvpn: $pid}" "after the watch"
[[ $(saved_filter) == 2 ]] || fail "save file after the watch: $(saved_filter)"
[[ $(credential_checksums) == "$files" ]] || fail "the watch changed config.ini or auth"
echo "ok   watch without a phrase"

out=$(norvanevpn --stop)
[[ $out == $'OpenVPN process found, terminating all OpenVPN process ... \nAll OpenVPN processes are terminated!' ]] ||
  fail "stop: $out"
[[ $(stub_events) == $'started silent\nended 143' ]] || fail "stand-in saw: $(stub_events)"
expect_client_state "$before" "after the stop"
[[ $(saved_filter) == none ]] || fail "save file after the stop: $(saved_filter)"
echo "ok   stop after the watch"
echo "openvpn_watch_test passed"
