#!/usr/bin/env bash
# Credential bundles gone wrong, end to end in the sandbox world: not a ZIP, a damaged member,
# members named "../", symbolic link members, a link planted at /tmp/archive.zip and a bundle of
# 100 MiB. Nothing may land outside the certificate directory, no link may be followed, a failed
# bundle must leave the certificates as they were, and the connect command's failure path must
# put the host back. Skips (77) unless root with openvpn, zip and zipnote.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn zip zipnote

start_world "$sandbox"
setup_client
certificates=/usr/local/norvane/openvpn
host_before=$(client_state)

# The client's /tmp is its own: the bundle it writes there never reaches the host's.
marker=nv-bundle-faults-$$
in_client touch "/tmp/$marker"
[[ ! -e /tmp/$marker ]] || { rm -f "/tmp/$marker"; fail "the client shares the host's /tmp"; }
in_client rm "/tmp/$marker"

# A first connect installs a real bundle; its files are the fixtures' material.
run_client "$binary" --country-code de --connect
expect_run "first connect" 0 "*VPN connection established." ""
run_client "$binary" --stop
fixtures=$work/fixtures
mkdir -p "$fixtures/real"
for file in ca.crt client.crt client.key; do
  in_client cat "$certificates/$file" >"$fixtures/real/$file"
done

# bundle NAME MEMBER=SOURCE...: a ZIP of stored (uncompressed) members, each named as given and
# filled from SOURCE, a path relative to $fixtures; "link:TARGET" makes a symbolic link.
bundle() {
  local archive=$fixtures/$1.zip dir=$fixtures/$1.d i=0 member name source notes=""
  shift
  mkdir -p "$dir"
  for member in "$@"; do
    name=${member%%=*} source=${member#*=}
    if [[ $source == link:* ]]; then
      ln -s "${source#link:}" "$dir/m$i"
    else
      cp "$fixtures/$source" "$dir/m$i"
    fi
    (cd "$dir" && zip -q -0 -X -y "$archive" "m$i")
    notes+="@ m$i"$'\n'"@=$name"$'\n'"@ (comment above this line)"$'\n'
    i=$((i + 1))
  done
  zipnote -w "$archive" <<<"$notes@ (zip file comment below this line)"
  echo "$archive"
}
# serve ARCHIVE: the next bundle download answers with the file's bytes.
serve() {
  fail_next '{"path":"/v2/my/servers/groups/*","status":200,"times":1,"bodyBase64":"'"$(base64 -w0 "$1")"'"}'
}
# Every file but the bundle itself, which a download replaces before it is unpacked.
files() { client_files | grep -v '/tmp/archive.zip' || true; }
archive() { in_client bash -c 'if [[ -e /tmp/archive.zip ]]; then md5sum </tmp/archive.zip; fi'; }
# connect_without_key: a connect that downloads the bundle once, the client key being missing.
connect_without_key() {
  in_client rm -f "$certificates/client.key"
  files_before=$(files)
  run_client "$binary" --country-code de --connect
}
# expect_refused ROW MESSAGE: the connect ended in the failure path with that message, and left
# the files (the certificates included) and the host as they were.
expect_refused() {
  expect_run "$1" 0 "*The \"KEY\" certificate is missing!
Downloading configuration ... 
*Connection failed: $2" "norvanevpn: connect failed with *"
  local now
  now=$(files)
  [[ $now == "$files_before" ]] ||
    fail "$1: the files changed: $(diff <(echo "$files_before") <(echo "$now") || true)"
  expect_client_state "$host_before" "$1"
}

printf 'this is not a zip archive\n' >"$fixtures/text"
serve "$fixtures/text"
connect_without_key
expect_refused "not a ZIP" 'Cannot open the archive "/tmp/archive.zip": Not a zip archive'
echo "ok   not a ZIP"

# The first member is good, the second damaged: the first must not replace the old file either.
printf 'not the old CA\n' >"$fixtures/other-ca"
damaged=$(bundle damaged ca.crt=other-ca client.crt=real/client.crt client.key=real/client.key)
offset=$(grep -obaF "$(sed -n 2p "$fixtures/real/client.crt")" "$damaged" | head -1 | cut -d: -f1)
printf 'Z' | dd of="$damaged" bs=1 seek="$offset" conv=notrunc status=none
serve "$damaged"
connect_without_key
expect_refused "a damaged member" \
  'Cannot extract "client.crt" from "/tmp/archive.zip": CRC error'
echo "ok   a damaged member"

# Links are refused before anything is written, also a link that a later member would go
# through.
printf 'planted\n' >"$fixtures/planted"
serve "$(bundle links ca.crt=other-ca sub=link:/home/tester sub/planted=planted)"
connect_without_key
expect_refused "symbolic link members" \
  'Cannot extract the archive "/tmp/archive.zip": the member "sub" is a symbolic link'
in_client test ! -e /home/tester/planted || fail "symbolic link members: a link was followed"
echo "ok   symbolic link members"

# "../" and a leading "/" are dropped: every member lands inside the certificate directory.
serve "$(bundle traversal ../client.key=real/client.key ../../../../../tmp/escaped=planted \
  /usr/local/escaped=planted)"
connect_without_key
expect_run "members outside" 0 "*VPN connection established." ""
for path in /tmp/escaped /usr/local/escaped /usr/local/norvane/escaped; do
  in_client test ! -e "$path" || fail "members outside: $path was written"
done
in_client cmp -s "$certificates/client.key" "$fixtures/real/client.key" || fail "members outside: key"
in_client cmp -s "$certificates/tmp/escaped" "$fixtures/planted" || fail "members outside: tmp/escaped"
in_client cmp -s "$certificates/usr/local/escaped" "$fixtures/planted" ||
  fail "members outside: usr/local/escaped"
run_client "$binary" --stop
in_client rm -r "$certificates/tmp" "$certificates/usr"
expect_client_state "$host_before" "members outside"
echo "ok   members outside"

# A link planted where the bundle goes is replaced, not written through.
in_client bash -c 'printf "victim\n" >/home/tester/victim && ln -sfn /home/tester/victim /tmp/archive.zip'
connect_without_key
expect_run "planted link" 0 "*VPN connection established." ""
[[ $(in_client cat /home/tester/victim) == victim ]] || fail "planted link: the target was written"
[[ $(in_client stat -c '%F %a' /tmp/archive.zip) == "regular file 600" ]] ||
  fail "planted link: the bundle is $(in_client stat -c '%F %a' /tmp/archive.zip)"
run_client "$binary" --stop
in_client rm /home/tester/victim
expect_client_state "$host_before" "planted link"
echo "ok   planted link"

# A bundle of 100 MiB is not taken; the bundle file stays as it was, and the device secret in
# the URL's query is not shown.
archive_before=$(archive)
fail_next '{"path":"/v2/my/servers/groups/*","kind":"huge","times":1}'
connect_without_key
expect_refused "a bundle of 100 MiB" \
  "Request to $origin/v2/my/servers/groups/*/configuration.zip failed: the reply is larger than the limit of 64 MiB"
[[ $(archive) == "$archive_before" ]] || fail "a bundle of 100 MiB: the bundle file changed"
echo "ok   a bundle of 100 MiB"
echo "bundle_faults_test passed"
