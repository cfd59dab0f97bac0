#!/usr/bin/env bash
# Secrets audit: the password, the API token, the device secret and the private keys must never
# show in what norvanevpn prints, on any command line it starts, or in a file that group or
# others may read. Runs the main paths in the sandbox world's client namespace with a witness in
# front of every program the client starts: it records its own command line and the process list
# at that moment, then runs the real program. Skips (77) when not root or a tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn wg wg-quick wireguard-go nft ps

start_world "$sandbox"

password=demo-password
witnessed=/usr/local/witness.log

# sudo's secure_path and root's PATH both put /usr/local/sbin first, and the client's /usr/local
# is its own: the witnesses shadow the real programs in this world only.
in_client mkdir -p /usr/local/sbin
in_client tee /usr/local/sbin/witness >/dev/null <<EOF
#!/bin/bash
name=\${0##*/}
if [[ -n \${NV_WITNESS:-} ]]; then
  { printf '### %s' "\$name"; printf ' %q' "\$@"; echo; ps -eo args; } >>$witnessed
fi
for dir in /usr/sbin /usr/bin /sbin /bin; do
  [[ -x \$dir/\$name ]] && exec "\$dir/\$name" "\$@"
done
exit 127
EOF
in_client chmod 0755 /usr/local/sbin/witness
for program in sudo openvpn wg wg-quick openssl date chown chmod ip sysctl pidof kill systemctl \
  modprobe nft resolvconf; do
  in_client ln -s witness "/usr/local/sbin/$program"
done
install_client

# The password reaches the client from a file, so that no command line of this test holds it.
in_client bash -c 'umask 077 && cat >/usr/local/password' <<<"$password"
transcript=$work/transcript
run() {  # run OPTION...: norvanevpn's stdout and stderr go to the transcript
  echo "### norvanevpn $*" >>"$transcript"
  in_client env NV_WITNESS=1 NV_USERNAME=demo bash -c \
    'NV_PASSWORD=$(</usr/local/password) exec "$0" "$@"' "$binary" "$@" \
    >>"$transcript" 2>&1 </dev/null || true
}
run --setup
grep -q "Install completed ..." "$transcript" || fail "setup did not complete: $(cat "$transcript")"
for options in --list "--country-code de --connect" --status --stop \
  "--wireguard --country-code de --connect" --status --stop; do
  run $options
done
grep -q "VPN connection established." "$transcript" || fail "no tunnel came up: $(cat "$transcript")"
in_client grep -q "^### sudo openvpn " "$witnessed" || fail "the witness never saw openvpn"
in_client grep -q '^### wg-quick up norvane' "$witnessed" ||
  fail "the witness never saw wg-quick: $(in_client grep '^###' "$witnessed")"

# The secrets as this run made them.
token=$(in_client cat /home/tester/.norvane/token)
device_secret=$(in_client sed -n 2p /home/tester/.norvane/openvpn/auth)
private_key=$(in_client sed -n 's/^PrivateKey *= *//p' /etc/wireguard/norvane.conf)
client_key=$(in_client bash -c 'sed -n "/BEGIN .*PRIVATE KEY/,/END/p" /usr/local/norvane/openvpn/*.key' |
  sed -n 2p)
declare -A secrets=([password]=$password [token]=$token [device secret]=$device_secret
  [client key]=$client_key [wireguard key]=$private_key)
for name in "${!secrets[@]}"; do
  [[ ${#secrets[$name]} -ge 8 ]] || fail "the $name of this run was not found"
done

# Printed or on a command line: the transcript and every witness record.
in_client cat "$witnessed" >"$work/witnessed"
for name in "${!secrets[@]}"; do
  ! grep -qF -- "${secrets[$name]}" "$transcript" || fail "the $name was printed"
  ! grep -qF -- "${secrets[$name]}" "$work/witnessed" || fail "the $name was on a command line"
done
echo "ok   nothing printed or on a command line ($(grep -c '^### ' "$work/witnessed") programs seen)"

# Stored: every file of the client that holds a secret is for its owner alone.
for name in "${!secrets[@]}"; do
  while IFS= read -r file; do
    mode=$(in_client stat -c %a "$file")
    ((8#$mode & 8#044)) && fail "$file holds the $name with mode $mode"
    echo "ok   $name in $file ($mode)"
  done < <(in_client grep -rlF --exclude="${witnessed##*/}" --exclude=password -- "${secrets[$name]}" \
    /home /usr/local /etc/wireguard /run/wireguard /tmp/archive.zip 2>/dev/null || true)
done
echo "secrets_test passed"
