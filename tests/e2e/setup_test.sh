#!/usr/bin/env bash
# --setup and --uninstall from the real binary against the sandbox: the files with their owners
# and modes, answers on standard input, the command link, an invoking user that does not exist.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_private_host
binary=$1
sandbox=$2

# Uninstall deletes /usr/bin/norvanevpn, which run_private.sh does not cover, and the test needs
# a user "tester". So the test runs in a mount namespace of its own, where /usr/bin is an overlay
# on a tmpfs and /etc/passwd and /etc/group are copies; afterwards the host must be as it was.
if [[ -z ${NV_SETUP_TEST_SCRATCH:-} ]]; then
  link_before=$(ls -l /usr/bin/norvanevpn 2>&1 || true)
  user_before=$(getent passwd tester || true)
  scratch=$(mktemp -d)
  status=0
  NV_SETUP_TEST_SCRATCH=$scratch unshare --mount --propagation private \
    bash "$0" "$@" || status=$?
  rmdir "$scratch"
  [[ $(ls -l /usr/bin/norvanevpn 2>&1 || true) == "$link_before" ]] || fail "host /usr/bin changed"
  [[ $(getent passwd tester || true) == "$user_before" ]] || fail "host users changed"
  exit "$status"
fi
scratch=$NV_SETUP_TEST_SCRATCH

mount -t tmpfs -o mode=0700 tmpfs "$scratch"
mount -t tmpfs -o mode=0755 tmpfs /home
mount -t tmpfs -o mode=0755 tmpfs /usr/local
mkdir "$scratch/upper" "$scratch/work"
if ! mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$scratch/upper,workdir=$scratch/work" \
  /usr/bin; then
  echo "SKIP: no overlay file system for a private /usr/bin"
  exit 77
fi

# Two views of the user database: with the user "tester" (group "tester") and without it.
for db in passwd group; do
  grep -v '^tester:' "/etc/$db" >"$scratch/$db.without" || true
  cp "$scratch/$db.without" "$scratch/$db.with"
done
echo 'tester:x:4242:4242:norvanevpn test:/home/tester:/usr/sbin/nologin' >>"$scratch/passwd.with"
echo 'tester:x:4242:' >>"$scratch/group.with"
users() {
  mount --bind "$scratch/passwd.$1" /etc/passwd
  mount --bind "$scratch/group.$1" /etc/group
}

state=$scratch/sandbox
mkdir "$state"
"$sandbox" --state-dir "$state" >"$state/out" &
sandbox_pid=$!
trap 'kill "$sandbox_pid"; wait "$sandbox_pid" || true' EXIT
for _ in $(seq 100); do [[ -s $state/url ]] && break; sleep 0.1; done
export NORVANE_API_URL SSL_CERT_FILE=$state/ca.crt SUDO_USER=tester
NORVANE_API_URL=$(cat "$state/url")
unset NV_USERNAME NV_PASSWORD

home=/home/tester/.norvane
installed=/usr/local/norvane
override='Do you want to override the original configuration file? [Y/n]: '
remove='Do you want to remove the configuration files for Norvane application? [Y/n]: '

# modes PERMISSIONS OWNER PATH...: checks the octal mode and the owner:group of every path.
modes() {
  local want="$1 $2" path
  shift 2
  for path in "$@"; do
    [[ $(stat -c '%a %U:%G' "$path") == "$want" ]] || fail "$path: $(stat -c '%a %U:%G' "$path"), want $want"
  done
}

# A first install, as the installer leaves it: the installation directory, the command link.
install_files() {
  mkdir -p "$installed/openvpn"
  chmod 755 "$installed/openvpn"
  ln -sfn "$binary" /usr/bin/norvanevpn
}

users with
install_files
out=$(NV_USERNAME=demo NV_PASSWORD=demo-password "$binary" --setup </dev/null)
[[ $out == $'Setup account ...\nPerform authentication ...\nCreating a new device ...\nInstall completed ...' ]] ||
  fail "first setup: $out"
modes 700 tester:tester "$home" "$home/config.ini" "$home/token" "$home/logs" "$home/openvpn/auth"
modes 700 root:root "$installed/openvpn"
[[ $(tr '\n' ' ' <"$home/openvpn/auth") == "$(tr -d '\n' <"$state/device-credentials")" ]] ||
  fail "the device credentials differ from the sandbox's"
grep -q '^username = demo$' "$home/config.ini" || fail "config.ini: $(cat "$home/config.ini")"
cp "$home/config.ini" "$scratch/config.ini"

out=$(printf 'n\n' | "$binary" --setup)
[[ $out == "${override}Install completed ..." ]] || fail "setup answered n: $out"
cmp -s "$home/config.ini" "$scratch/config.ini" || fail "setup answered n changed config.ini"

err=$scratch/err
expect_status 1 "$binary" --setup </dev/null >/dev/null 2>"$err"
[[ $(cat "$err") == "No answer given: standard input ended." ]] || fail "end of input: $(cat "$err")"

# Credentials typed on a pipe: the password is read as a plain line.
out=$(printf 'y\ny\ndemo\ndemo-password\nn\n' | "$binary" --setup)
[[ $out == *"Enter Norvane password and press [ENTER]: Do you want to change the device? [Y/n]: Install completed ..." ]] ||
  fail "re-setup with typed credentials: $out"
cmp -s "$home/config.ini" "$scratch/config.ini" || fail "the same credentials changed config.ini"
[[ ! -e $home/token ]] || fail "new credentials kept the session token"

for command in --setup --uninstall; do
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$binary" "$command" </dev/null)
  [[ $out == "Please run the setup with SUDO!" ]] || fail "$command as an ordinary user: $out"
done
[[ -L /usr/bin/norvanevpn && -d $installed ]] || fail "an ordinary user's uninstall removed files"

# The re-setup above dropped the session token: the device removal signs in again.
out=$(printf 'y\n' | "$binary" --uninstall)
[[ $out == "Prepare to remove local files ...
${remove}Perform authentication ...
Check if device exist ...
Delete device ...
Uninstalling Norvane VPN ...
Removing symlink ...
Uninstall completed ..." ]] || fail "uninstall answered y: $out"
[[ ! -e $home && ! -L /usr/bin/norvanevpn && ! -e $installed ]] || fail "uninstall left files"
[[ ! -s $state/device-credentials ]] || fail "uninstall left the device in the sandbox"

# An invoking user the system does not know: chown fails and is ignored, so the files stay
# root's; the modes still close them.
umount /etc/passwd /etc/group
users without
install_files
out=$(NV_USERNAME=demo NV_PASSWORD=demo-password "$binary" --setup </dev/null)
[[ $out == *"Install completed ..." ]] || fail "setup for an unknown user: $out"
modes 700 root:root "$home" "$home/config.ini" "$home/openvpn/auth" "$installed/openvpn"

# No command link: uninstall goes on and removes the installation directory.
rm /usr/bin/norvanevpn
out=$(printf 'n\n' | "$binary" --uninstall)
[[ $out == "Prepare to remove local files ...
${remove}Uninstalling Norvane VPN ...
Removing symlink ...
Uninstall completed ..." ]] || fail "uninstall without the link: $out"
[[ -f $home/config.ini && ! -e $installed ]] || fail "uninstall answered n: wrong files removed"
echo "setup_test passed"
