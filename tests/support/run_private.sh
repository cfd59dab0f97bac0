#!/usr/bin/env bash
# Runs a test program with private, empty /home, /usr/local and /etc/wireguard, so tests may
# write where the client keeps its files without touching the host. The invoking user is
# "tester": the client's per-user directory is /home/tester/.norvane.
set -euo pipefail
export SUDO_USER=tester USER=root
# Unit tests talk to a fake transport; the sandbox's tests replace this with the sandbox's URL.
export NORVANE_API_URL=${NORVANE_API_URL:-https://api.test/v2}
if [[ $EUID -ne 0 || ${NORVANE_PRIVATE_HOST:-} == 1 ]]; then
  exec "$@"
fi
export NORVANE_PRIVATE_HOST=1
exec unshare --mount --propagation private bash -c '
  mount -t tmpfs -o mode=0755 tmpfs /home &&
  mount -t tmpfs -o mode=0755 tmpfs /usr/local &&
  mkdir -p /etc/wireguard && mount -t tmpfs -o mode=0700 tmpfs /etc/wireguard &&
  exec "$@"' _ "$@"
