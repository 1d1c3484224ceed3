#!/usr/bin/env bash
# download_chunks against nginx (tools/serve-mirror) on 127.0.0.1 serving a store of 1 GiB of
# chunks (1-4 MiB raw, zstd), with 4 and 16 workers, against two floors measured in the same run:
#   - the serial floor: the same files fetched by one `curl --parallel --parallel-max 16` process
#     (one connection, its streams multiplexed) into files;
#   - the parallel floor of each worker count: the files dealt among as many curl processes as
#     the download has workers, each fetching its share one after the other over its own
#     connection, as a worker does.
# Prints the times, the ratios to both floors and the peak RSS of each download.
# Goals: <= 1.15x the serial floor at 16 workers; peak RSS <= 150 MB.
# Usage: bench/download.sh   (env: RUNS=3, BENCH_DIR=<path> to reuse a generated store, KEEP=1)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

runs=${RUNS:-3}
bench=build/release/bench/download_bench
if [[ ! -f build/release/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release --target download_bench >/dev/null

work=${BENCH_DIR:-${TMPDIR:-/tmp}/zoka-download-bench}
mirror=$work/mirror
if [[ ! -f $mirror/chunks.list ]]; then
  echo "generating 1 GiB of chunks in $mirror"
  mkdir -p "$mirror"
  "$bench" generate "$mirror" 1073741824
fi
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work/out"
  if [[ -z ${BENCH_DIR:-} && -z ${KEEP:-} ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

coproc SERVER { exec tools/serve-mirror/serve-mirror "$mirror" --workers 2; }
server_pid=$SERVER_PID
read -r line <&"${SERVER[0]}"; base_url=${line#base_url=}
read -r line <&"${SERVER[0]}"; ca_file=${line#ca_file=}

count=$(wc -l <"$mirror/chunks.list")
bytes=$(awk '{ s += $3 } END { print s }' "$mirror/chunks.list")
cat "$mirror"/chunks/*/*/*.chk >/dev/null  # warm the page cache

# The floor: curl fetching the same files, 16 at a time, into files.
config=$work/curl.cfg
awk -v base="$base_url" -v out="$work/out" '{
  h = $1; printf "url = \"%s/chunks/%s/%s/%s.chk\"\noutput = \"%s/%s.chk\"\n", base, substr(h,1,2), substr(h,3,2), h, out, h
}' "$mirror/chunks.list" >"$config"

for w in 4 16; do
  for ((k = 0; k < w; k++)); do
    awk -v n="$w" -v k="$k" 'int((NR - 1) / 2) % n == k' "$config" >"$work/curl-$w-$k.cfg"
  done
done
parallel_floor() {  # <processes>
  local pids=() k
  for ((k = 0; k < $1; k++)); do
    curl --silent --show-error --no-progress-meter --fail --cacert "$ca_file" -K "$work/curl-$1-$k.cfg" & pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k"; done
}

best() { sort -n | head -1; }
floor_times=() ; p4=() ; p16=() ; t4=() ; t16=() ; rss4=0 ; rss16=0
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out"; mkdir -p "$work/out"
  start=$(date +%s%N)
  curl --silent --show-error --no-progress-meter --fail --cacert "$ca_file" --parallel --parallel-max 16 -K "$config"
  end=$(date +%s%N)
  floor_times+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')")
  for w in 4 16; do
    rm -rf "$work/out"; mkdir -p "$work/out"
    start=$(date +%s%N)
    parallel_floor "$w"
    end=$(date +%s%N)
    t=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    if [[ $w == 4 ]]; then p4+=("$t"); else p16+=("$t"); fi
  done
  for w in 4 16; do
    rm -rf "$work/out"
    read -r _ secs _ rss < <("$bench" run "$mirror" "$base_url" "$ca_file" "$w" "$work/out")
    if [[ $w == 4 ]]; then t4+=("$secs"); ((rss > rss4)) && rss4=$rss; else t16+=("$secs"); ((rss > rss16)) && rss16=$rss; fi
  done
done
floor=$(printf '%s\n' "${floor_times[@]}" | best)
pf4=$(printf '%s\n' "${p4[@]}" | best)
pf16=$(printf '%s\n' "${p16[@]}" | best)
b4=$(printf '%s\n' "${t4[@]}" | best)
b16=$(printf '%s\n' "${t16[@]}" | best)

echo
echo "$count chunks, $bytes bytes stored, nginx over TLS on 127.0.0.1, best of $runs runs ($(nproc) CPUs,"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v f="$floor" -v p4="$pf4" -v p16="$pf16" -v a="$b4" -v b="$b16" -v bytes="$bytes" -v r4="$rss4" -v r16="$rss16" 'BEGIN {
  printf "%-36s %9s %9s %10s %12s %14s\n", "", "seconds", "MB/s", "x floor", "x parallel", "peak RSS (MB)"
  printf "%-36s %9.3f %9.1f %10.3f %12s %14s\n", "curl --parallel-max 16 (floor)", f, bytes / 1e6 / f, 1, "-", "-"
  printf "%-36s %9.3f %9.1f %10.3f %12.3f %14s\n", "4 curl processes (parallel floor)", p4, bytes / 1e6 / p4, p4 / f, 1, "-"
  printf "%-36s %9.3f %9.1f %10.3f %12.3f %14s\n", "16 curl processes (parallel floor)", p16, bytes / 1e6 / p16, p16 / f, 1, "-"
  printf "%-36s %9.3f %9.1f %10.3f %12.3f %14.1f\n", "download_chunks, 4 workers", a, bytes / 1e6 / a, a / f, a / p4, r4 / 1024
  printf "%-36s %9.3f %9.1f %10.3f %12.3f %14.1f\n", "download_chunks, 16 workers", b, bytes / 1e6 / b, b / f, b / p16, r16 / 1024
  printf "\n16 workers / floor = %.3f (goal <= 1.15), / 16 curl processes = %.3f; 4 workers / 4 curl processes = %.3f;\n", b / f, b / p16, a / p4
  printf "peak RSS %.1f MB (goal <= 150)\n", r16 / 1024
}'
