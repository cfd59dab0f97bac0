#!/usr/bin/env bash
# The installation from a build tree: cmake --install into a staging root, the deployment
# settings of other cache values, the generated completion and man page against the help, and
# the Debian package.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_private_host
binary=$1
build=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The options of the help, as the user sees them.
mkdir -p /home/tester/.norvane
: >/home/tester/.norvane/config.ini
mapfile -t help_options < <("$binary" --help | sed -n 's/^    \(--[^ ]*\).*/\1/p')
[[ " ${help_options[*]} " == *" --service-type "*" --uninstall "* ]] ||
  fail "help options: ${help_options[*]}"

# --- cmake --install into a staging root ---
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"
base=$stage/usr/local/norvane

[[ -x $base/bin/norvanevpn ]] || fail "binary not installed"
[[ $(readlink "$stage/usr/bin/norvanevpn") == /usr/local/norvane/bin/norvanevpn ]] ||
  fail "command link: $(ls -l "$stage/usr/bin/norvanevpn" 2>&1)"
[[ $(stat -c %a "$base/update-systemd-resolved") == 755 ]] || fail "script mode"
cmp -s "$base/update-systemd-resolved" "$source_dir/scripts/update-systemd-resolved" ||
  fail "script content"
[[ $(stat -c %a "$base/openvpn") == 700 ]] || fail "openvpn directory mode"
[[ -d $base/wireguard ]] || fail "wireguard directory"
[[ $(stat -c %a "$base/settings.ini") == 644 ]] || fail "settings.ini mode"
[[ $(head -n1 "$base/settings.ini") == "[deployment]" ]] || fail "settings.ini section"
for key in api_url dialup_domain app_key; do
  grep -q "^$key = " "$base/settings.ini" || fail "settings.ini lacks $key"
done
# The install manifest lists the link, so the tree can be removed by it.
grep -qx "$stage/usr/bin/norvanevpn" "$build/install_manifest.txt" || fail "link not in manifest"
# Nothing of the tests or the sandbox is installed.
unexpected=$(find "$stage" -name '*sandbox*' -o -name '*_tests' -o -name 'generate-*')
[[ -z $unexpected ]] || fail "installed by mistake: $unexpected"

# --- a real install, in a namespace of its own: /usr/local is private here, /usr/bin gets an
# overlay; the command on the PATH is the installed program ---
mkdir -p "$work/usr-bin"
# shellcheck disable=SC2016 # expanded by the inner shell
help_via_link=$(unshare --mount --propagation private bash -c '
  set -e
  mount -t tmpfs tmpfs "$1"
  mkdir "$1/upper" "$1/work"
  mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1/upper,workdir=$1/work" /usr/bin
  cmake --install "$2" --prefix /usr/local >/dev/null
  PATH=/usr/bin norvanevpn --help' _ "$work/usr-bin" "$build") || fail "install on a private root"
[[ $help_via_link == "$("$binary" --help)" ]] || fail "norvanevpn on the PATH: $help_via_link"
rm -rf "$work/usr-bin"

# --- the deployment settings, from other cache values: "$" is doubled for the INI reader ---
printf 'test CA\n' >"$work/wg-ca.pem"
# shellcheck disable=SC2016 # the dollars are the point
cmake -S "$source_dir" -B "$work/deployment" -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_SANDBOX=OFF \
  '-DNORVANE_API_URL=https://api.example/v2?k=$1' -DNORVANE_DIALUP_DOMAIN=example.net \
  '-DNORVANE_APP_KEY=a$b${c}@d@' "-DNORVANE_WIREGUARD_CA=$work/wg-ca.pem" >"$work/configure.log" ||
  fail "configure: $(cat "$work/configure.log")"
DESTDIR=$work/deployment-stage cmake --install "$work/deployment" --component deployment >/dev/null
dbase=$work/deployment-stage/usr/local/norvane
expected=$'[deployment]\napi_url = https://api.example/v2?k=$$1\ndialup_domain = example.net\napp_key = a$$b$${c}@d@'
[[ $(cat "$dbase/settings.ini") == "$expected" ]] || fail "settings.ini: $(cat "$dbase/settings.ini")"
cmp -s "$dbase/wireguard/ca.crt" "$work/wg-ca.pem" || fail "wireguard ca.crt"
[[ $(stat -c %a "$dbase/wireguard/ca.crt") == 644 ]] || fail "ca.crt mode"

# --- bash completion: every option of the help, and the values of the fixed-choice options ---
completion=$stage/usr/share/bash-completion/completions/norvanevpn
[[ -f $completion ]] || fail "completion not installed"
# complete WORDS...: the candidates for the last word, sorted, one line.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _norvanevpn
           printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$completion" norvanevpn "$@"
}
want=$(printf '%s\n' "${help_options[@]}" --help | sort | xargs)
[[ $(complete_words "") == "$want" ]] || fail "option names: $(complete_words "")"
[[ $(complete_words --) == "$want" ]] || fail "option names after --"
[[ $(complete_words --co) == "--connect --connection --country-code" ]] ||
  fail "--co: $(complete_words --co)"
[[ $(complete_words --service-type "") == "openvpn wireguard" ]] || fail "service types"
[[ $(complete_words --server-type t) == "torrent traffic" ]] || fail "server types"
[[ $(complete_words --openvpn --connection "") == "tcp udp" ]] || fail "connections"
[[ -z $(complete_words --city "") ]] || fail "a city name has no candidates"
[[ $(complete_words --streaming --con) == "--connect --connection" ]] ||
  fail "an option after an option with a value: $(complete_words --streaming --con)"

# --- man page: every option of the help, and the fixed sections ---
man_page=$stage/usr/share/man/man1/norvanevpn.1.gz
roff=$(gzip -dc "$man_page") || fail "man page not installed"
for option in "${help_options[@]}" --help; do
  grep -qF -- "${option//-/\\-}" <<<"$roff" || fail "man page lacks $option"
done
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS"; do
  grep -qx "\.SH $heading" <<<"$roff" || fail "man page lacks $heading"
done
grep -qF '\fI<serviceName>\fR' <<<"$roff" || grep -qF '"<serviceName>"' <<<"$roff" ||
  fail "man page lacks the placeholders"
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z <<<"$roff" 2>&1)
  [[ -z $warnings ]] || fail "groff: $warnings"
fi

# --- the Debian package ---
if ! command -v dpkg-deb >/dev/null || ! command -v cpack >/dev/null; then
  echo "install_test passed (the Debian package skipped: no dpkg-deb or cpack)"
  exit 0
fi
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/norvanevpn_1.5.0_*.deb)
info=$(dpkg-deb -f "$deb")
[[ $(dpkg-deb -f "$deb" Package) == norvanevpn && $(dpkg-deb -f "$deb" Version) == 1.5.0 ]] ||
  fail "package name or version: $info"
depends=$(dpkg-deb -f "$deb" Depends)
for package in openvpn wireguard-tools nftables iproute2 procps openssl sudo \
  libcurl4 libzip4 libicu72 libfmt9 libssl3; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
contents=$(dpkg-deb -c "$deb")
for entry in \
  'lrwxrwxrwx root/root .* \./usr/bin/norvanevpn -> /usr/local/norvane/bin/norvanevpn$' \
  '-rwxr-xr-x root/root .* \./usr/local/norvane/bin/norvanevpn$' \
  '-rwxr-xr-x root/root .* \./usr/local/norvane/update-systemd-resolved$' \
  '-rw-r--r-- root/root .* \./usr/local/norvane/settings\.ini$' \
  'drwx------ root/root .* \./usr/local/norvane/openvpn/$' \
  'drwxr-xr-x root/root .* \./usr/local/norvane/wireguard/$' \
  '-rw-r--r-- root/root .* \./usr/share/bash-completion/completions/norvanevpn$' \
  '-rw-r--r-- root/root .* \./usr/share/man/man1/norvanevpn\.1\.gz$'; do
  grep -qE -- "^$entry" <<<"$contents" || fail "package lacks $entry: $contents"
done
echo "install_test passed"
