#!/usr/bin/env bash
# The benchmark's steps, run by listing.sh inside a private mount namespace.
set -euo pipefail
build=$1
norvanevpn=$build/norvanevpn
work=$(mktemp -d)

"$build/sandbox/norvane-sandbox" --state-dir "$work/sandbox" >/dev/null &
sandbox_pid=$!
trap 'kill "$sandbox_pid" 2>/dev/null; wait "$sandbox_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s $work/sandbox/url ]] && break; sleep 0.1; done
export NORVANE_API_URL=$(<"$work/sandbox/url") SSL_CERT_FILE=$work/sandbox/ca.crt
origin=${NORVANE_API_URL%/v2}
key=${NORVANE_APP_KEY:-Wm4KpTa7VrLq2NxHc9ZbYe3JuGf8Rs5Dk6Pn1HoVw}

mkdir -p /home/tester/.norvane
printf '[account]\nusername = demo\npassword = demo-password\n' >/home/tester/.norvane/config.ini
"$norvanevpn" --country-code de >/dev/null   # signs in once; later runs use the cached token
token=$(</home/tester/.norvane/token)

# The floor: the same two requests, each by its own curl process.
cat >"$work/curl-pair.sh" <<CURL
#!/usr/bin/env bash
for path in '/my/account?fields=(id,userName,location,activeProduct.plan)&language=en' \\
    '/my/servers/filters/74?filter_protocol=openvpn&filter_country=DE&filter_user_id=7315520&filter_user_latitude=52.52&filter_user_longitude=13.405'; do
  curl -sS -g --cacert "$SSL_CERT_FILE" -X GET -H 'Content-Type: application/json' \\
    -H 'x-app-key: $key' -H 'Authorization: Bearer $token' -d '{}' "$NORVANE_API_URL\$path" >/dev/null
done
CURL
chmod +x "$work/curl-pair.sh"

mean() { jq '.results[0].mean' "$1"; }
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

echo "== norvanevpn --country-code de beside two curl requests"
hyperfine -N --warmup 5 --runs 40 --export-json "$work/small.json" \
  "$norvanevpn --country-code de" "$work/curl-pair.sh"
client=$(jq '.results[0].mean' "$work/small.json")
floor=$(jq '.results[1].mean' "$work/small.json")
client_rss=$(peak_kib "$norvanevpn" --country-code de)
curl_rss=$(peak_kib curl -sS --cacert "$SSL_CERT_FILE" -H "x-app-key: $key" \
  -H "Authorization: Bearer $token" "$NORVANE_API_URL/my/devices")
printf 'time ratio (norvanevpn / curl pair): %.2f\n' "$(echo "$client / $floor" | bc -l)"
printf 'peak memory: norvanevpn %s KiB, curl %s KiB, ratio %.2f\n' "$client_rss" "$curl_rss" \
  "$(echo "$client_rss / $curl_rss" | bc -l)"

rows() {  # rows COUNT FILE: a filter reply of COUNT German servers in 50 cities
  seq "$1" | awk 'BEGIN { printf "[" } NR > 1 { printf "," }
    { printf "{\"id\":%d,\"displayName\":\"Sorviproxyde%d\",\"hostname\":\"de%d.vpn.sandbox.test\",\"countrycode\":\"de\",\"city\":\"Stadt %d\",\"totalusers\":%d,\"Max_Users\":%d}", $1, $1, $1, $1 % 50, $1 % 97, 100 + $1 % 13 }
    END { printf "]" }' >"$2"
}

declare -A large
for count in 100000 200000; do
  rows "$count" "$work/rows-$count.json"
  printf '{"path":"/v2/my/servers/filters/74","kind":"json","status":200,"body":%s}' \
    "$(<"$work/rows-$count.json")" >"$work/switch.json"
  curl -sS --cacert "$SSL_CERT_FILE" -X POST "$origin/__sandbox/reset" >/dev/null
  curl -sS --fail --cacert "$SSL_CERT_FILE" -X POST -H "Content-Type: application/json" \
    --data-binary "@$work/switch.json" \
    "$origin/__sandbox/fail" >/dev/null
  echo "== $count rows ($(du -h "$work/rows-$count.json" | cut -f1))"
  hyperfine -N --warmup 1 --runs 10 --export-json "$work/large-$count.json" \
    "$norvanevpn --country-code de" "jq length $work/rows-$count.json"
  large[$count]=$(mean "$work/large-$count.json")
  printf 'peak memory: %s KiB\n' "$(peak_kib "$norvanevpn" --country-code de)"
  printf 'listing / jq length: %.2f\n' \
    "$(echo "${large[$count]} / $(jq '.results[1].mean' "$work/large-$count.json")" | bc -l)"
done
printf 'growth (200,000 rows / 100,000 rows): %.2f\n' \
  "$(echo "${large[200000]} / ${large[100000]}" | bc -l)"
