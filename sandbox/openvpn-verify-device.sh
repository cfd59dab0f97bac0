#!/usr/bin/env bash
# OpenVPN's auth-user-pass-verify hook for the test world's servers ("via-file"): accepts a user
# name and password that are the token and secret of a device the sandbox registered.
# Usage: openvpn-verify-device.sh CREDENTIALS_FILE USER_PASS_FILE
# CREDENTIALS_FILE holds "token secret" lines (the sandbox's device-credentials); USER_PASS_FILE
# is OpenVPN's file of two lines, user name and password. Only builtins see the secret.
set -euo pipefail

credentials=$1
given=$2
user=
password=
{ IFS= read -r user && IFS= read -r password; } <"$given" || true
[[ -n $user && -n $password ]] || exit 1
while read -r token secret; do
  if [[ $token == "$user" && $secret == "$password" ]]; then exit 0; fi
done <"$credentials"
exit 1
