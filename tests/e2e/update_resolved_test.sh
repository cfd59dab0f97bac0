#!/usr/bin/env bash
# The OpenVPN up/down DNS script, with OpenVPN's environment faked: resolv.conf is rewritten in
# place and comes back byte for byte; with systemd-resolved the link is set and reverted.
# The first argument (the client binary) is not needed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_private_host
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/update-systemd-resolved

# The bind mount over /etc/resolv.conf gets a mount namespace of its own.
if [[ ${NV_RESOLVED_TEST_INNER:-} != 1 ]]; then
  NV_RESOLVED_TEST_INNER=1 exec unshare --mount --propagation private "$0" "$@"
fi
[[ -e /etc/resolv.conf ]] || {
  echo "SKIP: no /etc/resolv.conf to mount over"
  exit 77
}

work=$(mktemp -d)
trap 'umount /etc/resolv.conf 2>/dev/null || true; rm -rf "$work"' EXIT
save=/usr/local/norvane/resolv.conf.norvane
mkdir -p /usr/local/norvane

# No line end at the end, and a blank line: both must survive the round trip.
printf '# the host'\''s own\nnameserver 192.0.2.53\n\noptions edns0 trust-ad' >"$work/original"
cp "$work/original" "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

# Stand-ins for systemctl and resolvectl: SYSTEMD_RESOLVED says whether the service runs.
mkdir "$work/bin"
cat >"$work/bin/systemctl" <<'EOF'
#!/bin/sh
[ "$SYSTEMD_RESOLVED" = active ]
EOF
cat >"$work/bin/resolvectl" <<EOF
#!/bin/sh
echo "\$*" >>"$work/resolvectl.log"
EOF
chmod +x "$work/bin/systemctl" "$work/bin/resolvectl"

# hook STATE TYPE [OPTION...]: runs the script as OpenVPN would, with only its variables.
hook() {
  local state=$1 type=$2 i=1
  shift 2
  local env=(PATH="$work/bin:/usr/bin:/bin" SYSTEMD_RESOLVED="$state" script_type="$type"
    dev=tun0)
  for option in "$@"; do
    env+=("foreign_option_$i=$option")
    i=$((i + 1))
  done
  env -i "${env[@]}" "$script" tun0 1500 0 198.18.10.2 255.255.255.0 init
}

# shellcheck disable=SC2016 # a command substitution that must stay text
substitution='dhcp-option DOMAIN $(touch '"$work"'/pwned)'
pushed=(
  "dhcp-option DNS 198.18.10.1"
  "dhcp-option DOMAIN vpn.example"
  "dhcp-option DOMAIN-ROUTE ."
  "dhcp-option DNS 198.18.10.9;touch $work/pwned"
  "$substitution"
  "block-outside-dns"
  "dhcp-option DNS6 2001:db8::53"
)
expected_up="# Written by norvanevpn while the VPN is up; the previous file returns when it ends.
nameserver 198.18.10.1
nameserver 2001:db8::53
search vpn.example"

hook inactive up "${pushed[@]}" 2>"$work/warnings"
[[ $(cat /etc/resolv.conf) == "$expected_up" ]] || fail "resolv.conf while up: $(cat /etc/resolv.conf)"
cmp -s /etc/resolv.conf "$work/resolv.conf" || fail "resolv.conf was replaced, not written in place"
cmp -s "$save" "$work/original" || fail "the saved resolv.conf differs from the original"
[[ ! -e $work/pwned ]] || fail "a pushed value was run as a command"
grep -q 'ignored DNS' "$work/warnings" || fail "no warning for the bad DNS value"

# A second up (a reconnect) keeps the first save.
hook inactive up "dhcp-option DNS 198.18.10.7"
cmp -s "$save" "$work/original" || fail "a second up overwrote the save"

hook inactive down
cmp -s "$work/resolv.conf" "$work/original" || fail "resolv.conf not restored byte for byte"
[[ ! -e $save ]] || fail "the save file is left after down"

# Nothing pushed, nothing touched; a down without a save leaves the file alone.
hook inactive up "dhcp-option DOMAIN only.example"
hook inactive down
cmp -s "$work/resolv.conf" "$work/original" || fail "resolv.conf changed without pushed servers"
[[ ! -e $save ]] || fail "a save file without pushed servers"

hook active up "${pushed[@]}" 2>/dev/null
hook active up "dhcp-option DNS 198.18.10.1" "dhcp-option DOMAIN-ROUTE corp.example."
hook active down
expected_calls="dns tun0 198.18.10.1 2001:db8::53
domain tun0 vpn.example ~.
default-route tun0 yes
dns tun0 198.18.10.1
domain tun0 ~corp.example
default-route tun0 no
revert tun0"
[[ $(cat "$work/resolvectl.log") == "$expected_calls" ]] ||
  fail "resolvectl calls: $(cat "$work/resolvectl.log")"
cmp -s "$work/resolv.conf" "$work/original" || fail "resolv.conf touched with systemd-resolved"

expect_status 1 hook inactive sideways 2>/dev/null
echo "update_resolved_test passed"
