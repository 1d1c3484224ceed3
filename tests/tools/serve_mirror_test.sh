#!/usr/bin/env bash
# tools/serve-mirror serves a folder over TLS with its own CA, and stops cleanly on SIGTERM.
set -euo pipefail
serve_mirror=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/root/channels/stable"
printf 'hello mirror' >"$dir/root/channels/stable/timestamp.json"

coproc SERVER { exec "$serve_mirror" "$dir/root"; }
pid=$SERVER_PID
read -r -t 60 line <&"${SERVER[0]}"; base_url=${line#base_url=}
read -r -t 60 line <&"${SERVER[0]}"; ca_file=${line#ca_file=}
[[ $base_url == https://127.0.0.1:* ]] || { echo "bad base url: $base_url"; exit 1; }

body=$(curl --silent --show-error --fail --http2 --cacert "$ca_file" "$base_url/channels/stable/timestamp.json")
[[ $body == "hello mirror" ]] || { echo "unexpected body: $body"; exit 1; }
version=$(curl --silent --fail --cacert "$ca_file" -o /dev/null -w '%{http_version}' "$base_url/channels/stable/timestamp.json")
[[ $version == 2 ]] || { echo "expected HTTP/2, got $version"; exit 1; }
status=$(curl --silent --cacert "$ca_file" -o /dev/null -w '%{http_code}' "$base_url/missing.json")
[[ $status == 404 ]] || { echo "expected 404, got $status"; exit 1; }

kill -TERM "$pid"
wait "$pid" || true
[[ ! -e $ca_file ]] || { echo "generated files left behind: $ca_file"; exit 1; }
if (exec 3<>"/dev/tcp/127.0.0.1/${base_url##*:}") 2>/dev/null; then echo "still listening"; exit 1; fi
echo ok
