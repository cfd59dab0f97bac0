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

# Ends with the skip status (77) unless run by tests/support/run_private.sh as root.
require_private_host() {
  if [[ ${NORVANE_PRIVATE_HOST:-} != 1 || $EUID -ne 0 ]]; then
    echo "SKIP: needs root and a private mount namespace (tests/support/run_private.sh)"
    exit 77
  fi
}
