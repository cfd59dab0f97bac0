#!/usr/bin/env bash
# The client's own files going wrong, end to end in the sandbox world: a token file that is not a
# token, a config.ini with each error of its dialect, and a full disk while config.ini or the
# token is written. Each run must end with a message that names the file, the stated status,
# every file as it was (never rewritten, never half-written) and the host untouched. Skips (77)
# unless root with openvpn.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn

start_world "$sandbox"
setup_client
home=/home/tester/.norvane
host_before=$(client_state)
good_config=$(in_client cat "$home/config.ini")
good_token=$(in_client cat "$home/token")

# put FILE: standard input becomes the file of the per-user directory, byte for byte.
put() { in_client bash -c 'cat >"$1"' _ "$home/$1"; }
b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
# token_with PAYLOAD: a well-formed token around the payload text.
token_with() { printf '%s.%s.c2ln' "$(printf '{"alg":"HS256"}' | b64url)" "$(printf '%s' "$1" | b64url)"; }
requests() { control GET requests; }

# --- the token file -----------------------------------------------------------------------------

# Rows: name, token file content in base64, the message. No request may be sent and the file
# must stay: every later run fails the same way until setup removes it.
while IFS='|' read -r name content message; do
  base64 -d <<<"$content" | put token
  files_before=$(client_files)
  control DELETE requests >/dev/null
  run_client "$binary" --country-code de
  expect_run "token: $name" 1 "" "$message"
  [[ $(requests) == "[]" ]] || fail "token: $name: requests were sent: $(requests)"
  expect_client_files "$files_before" "token: $name"
  expect_client_state "$host_before" "token: $name"
  echo "ok   token: $name"
done <<EOF
garbage|$(printf 'not a token' | base64 -w0)|Not enough segments
binary without a dot|$(printf '\000\377\376\001\n' | base64 -w0)|Not enough segments
binary with dots|$(printf '\000\377.\001\002.\003' | base64 -w0)|Invalid header string: *
header not JSON|$(printf 'bm90anNvbg.e30.c2ln' | base64 -w0)|Invalid header string: *
payload not JSON|$(token_with 'not json' | base64 -w0)|*parse error*
payload without exp|$(token_with '{"sub":"7315520"}' | base64 -w0)|The session token has no usable expiry time; run the setup again.
exp neither number nor digits|$(token_with '{"exp":"soon"}' | base64 -w0)|The session token has no usable expiry time; run the setup again.
EOF

# Expiry times beyond 64 bits lie in the far future: the token is sent as it is, with no sign-in.
# The sandbox did not sign it and refuses it.
for exp in 1e23 18446744073709551615 '"99999999999999999999"'; do
  token=$(token_with "{\"exp\":$exp}")
  printf '%s' "$token" | put token
  files_before=$(client_files)
  control DELETE requests >/dev/null
  run_client "$binary" --country-code de
  expect_run "token: exp $exp" 1 'Cannot fetch user data. Error code "401", please try again later!' ""
  [[ $(requests) == *"[\"Authorization\",\"Bearer $token\"]"* ]] || fail "token: exp $exp: not sent"
  [[ $(requests) != *'/my/account/jwt'* ]] || fail "token: exp $exp: signed in again"
  expect_client_files "$files_before" "token: exp $exp"
  echo "ok   token: exp $exp"
done
printf '%s' "$good_token" | put token

# --- config.ini ---------------------------------------------------------------------------------

# Rows: name, the file (printf format), the message after the file's path. The parser's errors
# name the line; a bad reference is found when the value is read (here the password, at
# sign-in), so there is no token.
config=$home/config.ini
while IFS='|' read -r name text message; do
  # shellcheck disable=SC2059
  printf "$text" | put config.ini
  in_client rm -f "$home/token"
  files_before=$(client_files)
  run_client "$binary" --country-code de
  expect_run "config: $name (listing)" 1 "*" "$message"
  expect_client_files "$files_before" "config: $name (listing)"
  if [[ $message == "Cannot read the config file"* ]]; then
    # Setup, told yes to everything, reads the file before it would write it.
    status=0
    out=$(printf 'y\ny\ny\n' | in_client env NV_USERNAME=other NV_PASSWORD=pw "$binary" --setup \
      2>"$work/stderr") || status=$?
    err=$(<"$work/stderr")
    expect_run "config: $name (setup)" 1 "*" "$message"
    expect_client_files "$files_before" "config: $name (setup)"
  fi
  expect_client_state "$host_before" "config: $name"
  echo "ok   config: $name"
done <<EOF
key before a section|username = demo\n[account]\npassword = demo-password\n|Cannot read the config file "$config", line 1: a key before the first section header: username = demo
line without = or :|[account]\nusername demo\npassword = demo-password\n|Cannot read the config file "$config", line 2: expected "key = value" or "key: value": username demo
section twice|[account]\nusername = demo\n[device]\nname = a\n[account]\npassword = x\n|Cannot read the config file "$config", line 5: section "account" appears twice: \[account\]
key twice|[account]\nusername = demo\nUserName = bob\npassword = x\n|Cannot read the config file "$config", line 3: key "username" appears twice in section "account": UserName = bob
byte-order mark|\xef\xbb\xbf[account]\nusername = demo\npassword = demo-password\n|Cannot read the config file "$config", line 1: a key before the first section header: *\[account\]
lone dollar|[account]\nusername = demo\npassword = pa\$word\n|Cannot read "password" in section "account" of "$config": "\$" must be followed by "\$" or "{"
unclosed reference|[account]\nusername = demo\npassword = \${username\n|Cannot read "password" in section "account" of "$config": unclosed reference
two colons|[account]\nusername = demo\npassword = \${a:b:c}\n|Cannot read "password" in section "account" of "$config": more than one ":" in the reference "\${a:b:c}"
missing section|[account]\nusername = demo\npassword = \${device:secret}\n|Cannot read "password" in section "account" of "$config": the reference "\${device:secret}" names the missing section "device"
missing key|[account]\nusername = demo\npassword = \${secret}\n|Cannot read "password" in section "account" of "$config": the reference "\${secret}" names the missing key "secret"
reference loop|[account]\nusername = demo\npassword = \${password}\n|Cannot read "password" in section "account" of "$config": references nest deeper than 10 levels
EOF
printf '%s\n' "$good_config" | put config.ini
printf '%s' "$good_token" | put token

# --- a full disk --------------------------------------------------------------------------------

# on_full_disk FREE COMMAND...: runs the command in the client over a small file system mounted
# on the per-user directory, full but for FREE pages, with the directory's files copied in. Sets
# status, out and err, and files_before and files_after: the directory's files and checksums
# (the filler aside) before and after the command. Standard input goes to the command.
on_full_disk() {
  local results=$work/full
  mkdir -p "$results"
  in_client bash -c '
    home=$1 results=$2 free=$3
    shift 3
    saved=$(tar -C "$home" -cf - . | base64 -w0)
    mount -t tmpfs -o size=256k,mode=0700 nv-full "$home"
    base64 -d <<<"$saved" | tar -C "$home" -xf -
    for ((i = 0; i < free; i++)); do head -c 4096 /dev/zero >"$home/spare$i"; done
    dd if=/dev/zero of="$home/filler" bs=4k status=none 2>/dev/null || true
    rm -f "$home"/spare*
    files() (
      cd "$home" &&
        { find . -path ./filler -prune -o -printf "%p %y %m\n"
          find . -path ./filler -prune -o -type f -exec md5sum {} +; } | sort
    )
    files >"$results/before"
    status=0
    "$@" >"$results/out" 2>"$results/err" || status=$?
    echo "$status" >"$results/status"
    files >"$results/after"' _ "$home" "$results" "$@"
  status=$(<"$results/status") out=$(<"$results/out") err=$(<"$results/err")
  files_before=$(<"$results/before") files_after=$(<"$results/after")
}
expect_same_files() {
  [[ $files_after == "$files_before" ]] ||
    fail "$1: the files changed: $(diff <(echo "$files_before") <(echo "$files_after") || true)"
}
no_space="No space left on device"

# A sign-in over an expired token: the new token cannot be written, the old one stays whole.
token_with '{"exp":1}' | put token
on_full_disk 0 "$binary" --country-code de </dev/null
expect_run "full disk: token" 1 "Perform authentication ..." \
  "Cannot write the file \"$home/token\": *$no_space"
expect_same_files "full disk: token"
expect_client_state "$host_before" "full disk: token"
echo "ok   full disk: token"
printf '%s' "$good_token" | put token

# New credentials at setup: config.ini cannot be rewritten and stays whole. (Setup removes the
# token before it asks for credentials: with one there, that would make room.)
in_client rm "$home/token"
on_full_disk 0 env NV_USERNAME=other NV_PASSWORD=pw "$binary" --setup <<<$'y\ny'
expect_run "full disk: config.ini at setup" 1 "*Setup account ..." \
  "Cannot write the file \"$config\": *$no_space"
expect_same_files "full disk: config.ini at setup"
echo "ok   full disk: config.ini at setup"
printf '%s' "$good_token" | put token

# A connect whose device the service no longer knows registers a new one and cannot store it:
# the failure path, with config.ini and the auth file as they were. One page is left for the
# saved reverse-path filter value, which the connect writes first.
control POST reset >/dev/null
on_full_disk 1 "$binary" --country-code de --connect </dev/null
expect_run "full disk: config.ini at connect" 0 \
  "*Creating a new device ...
Connection failed: Cannot write the file \"$config\": *$no_space" "norvanevpn: connect failed with *"
expect_same_files "full disk: config.ini at connect"
expect_client_state "$host_before" "full disk: config.ini at connect"
echo "ok   full disk: config.ini at connect"
echo "disk_faults_test passed"
