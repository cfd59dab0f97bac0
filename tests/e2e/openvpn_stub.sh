#!/bin/bash
# Stands in for openvpn in the test world's client, where install_openvpn_stub (lib.sh) puts it
# first on sudo's secure_path. Like "openvpn --daemon" it returns at once and leaves a process
# named openvpn (pidof matches the first word of the command line), which writes one line to the
# --log file and then behaves as /usr/local/openvpn-stub/mode says:
#   silent  logs nothing more and ends on SIGTERM;
#   deaf    logs the success phrase and survives SIGTERM: only SIGKILL ends it.
# /usr/local/openvpn-stub/events gets "started MODE", "TERM" for each SIGTERM the deaf one took
# and "ended STATUS" (143 after SIGTERM, 137 after SIGKILL).
set -euo pipefail
dir=/usr/local/openvpn-stub
mode=$(cat "$dir/mode")
log=/dev/null
while (($#)); do
  if [[ $1 == --log ]]; then log=$2; fi
  shift
done

# A session of its own and none of the caller's pipes, as a daemon has; the parent stays to note
# how its openvpn ended.
setsid bash -c '
  mode=$1 log=$2 events=$3
  echo "started $mode" >>"$events"
  echo "OpenVPN stand-in started" >>"$log"
  if [[ $mode == deaf ]]; then
    echo "Initialization Sequence Completed" >>"$log"
    (exec -a openvpn bash -c "trap \"echo TERM >>\$0\" TERM; while :; do sleep 1 & wait \$!; done" \
      "$events") &
  else
    (exec -a openvpn sleep 600) &
  fi
  wait $!
  echo "ended $?" >>"$events"' _ "$mode" "$log" "$dir/events" </dev/null >/dev/null 2>&1 &
