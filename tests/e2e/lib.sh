# Shared helpers of the end-to-end tests: sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_status STATUS COMMAND...: runs the command and checks its exit status.
expect_status() {
  local want=$1 got=0
  shift
  "$@" || got=$?
  [[ $got == "$want" ]] || fail "$* exited with $got, expected $want"
}

# Re-runs the calling script inside a private mount namespace with empty /home, /usr/local and
# /etc/wireguard, so nothing on the host is touched. Skips (77) when not root.
enter_private_host() {
  if [[ ${NORVANE_PRIVATE_HOST:-} == 1 ]]; then
    return 0
  fi
  if [[ $EUID -ne 0 ]]; then
    echo "SKIP: needs root for a private mount namespace"
    exit 77
  fi
  NORVANE_PRIVATE_HOST=1 exec unshare --mount --propagation private \
    bash -c 'mount -t tmpfs tmpfs /home && mount -t tmpfs tmpfs /usr/local &&
             mkdir -p /etc/wireguard && mount -t tmpfs -o mode=0700 tmpfs /etc/wireguard &&
             exec "$@"' _ "$0" "$@"
}
