#!/usr/bin/env bash
# Planning over a large install: 100,000 small files (1-4 KiB) and 1,000 large ones (4 MiB),
# about 4.1 GiB, generated once and kept in $PLAN_TREE for later runs.
# Prints, with a warm page cache (best of RUNS runs each):
#   - a plan with a warm verified-files cache (no file read); goal <= 0.5 s
#   - a full check (repair: every file hashed, SHA-256 and BLAKE3) as a ratio to
#     `openssl dgst -sha256` over the same files in one process (goal <= 1.0x), and to the
#     parallel floor: as many openssl processes as the plan has reading threads (4), each over
#     its share of the files
#   - the peak RSS of both plans; goal <= 200 MB
# Usage: bench/plan.sh   (env: RUNS=3, PLAN_TREE=<folder>, SMALL=100000, LARGE=1000,
#                         LARGE_BYTES=4194304)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

runs=${RUNS:-3}
small=${SMALL:-100000}
large=${LARGE:-1000}
large_bytes=${LARGE_BYTES:-4194304}
tree=${PLAN_TREE:-${TMPDIR:-/tmp}/zoka-plan-bench}
bench=build/release/bench/plan_bench
if [[ ! -f build/release/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release --target plan_bench >/dev/null

stamp="$tree/.generated-$small-$large-$large_bytes"
if [[ ! -f $stamp ]]; then
  echo "generating $tree ($small small files, $large files of $large_bytes bytes)"
  rm -rf "$tree"
  "$bench" generate "$tree" "$small" "$large" "$large_bytes"
  touch "$stamp"
fi
rm -f "$tree/state/verified_files.json"

# Warm the page cache, then let a first plan hash everything and save the cache.
find "$tree/g" -type f -exec cat {} + >/dev/null
read -r t_prime hashed_prime work_prime rss_prime _ < <("$bench" plan "$tree" prime)
if [[ $work_prime != 0 || $hashed_prime != $((small + large)) ]]; then
  echo "unexpected first plan: hashed $hashed_prime, has_work $work_prime" >&2
  exit 1
fi

# Best "<seconds> <hashed> <work> <rss>" line of $runs runs of a plan mode.
best_plan() {
  local best="" line
  for ((i = 0; i < runs; i++)); do
    line=$("$bench" plan "$tree" "$1")
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

# Best wall time in seconds of a command over $runs runs.
best_time() {
  local best="" start end t
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$((end - start))
    if [[ -z $best || $t -lt $best ]]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

read -r t_warm hashed_warm _ rss_warm cpu_warm < <(best_plan warm)
read -r t_full hashed_full _ rss_full cpu_full < <(best_plan full)
# One openssl process over every file (short relative names keep the argument list small).
t_openssl=$(cd "$tree/g" && best_time openssl dgst -sha256 s/* l/*)
# The parallel floor: the files dealt round-robin to 4 openssl processes.
threads=4
(cd "$tree/g" && printf '%s\n' s/* l/*) | awk -v n="$threads" -v dir="$tree" '{ print > (dir "/openssl-" ((NR - 1) % n) ".list") }'
parallel_openssl() {
  local pids=() k
  for ((k = 0; k < threads; k++)); do
    xargs -d '\n' -a "$tree/openssl-$k.list" openssl dgst -sha256 >/dev/null & pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k"; done
}
t_popenssl=$(cd "$tree/g" && best_time parallel_openssl)
bytes=$(du -sb "$tree/g" | cut -f1)

echo
echo "plan over $((small + large)) files, $(awk -v b="$bytes" 'BEGIN { printf "%.2f GiB", b / 1073741824 }'), warm page cache, best of $runs runs ($(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v w="$t_warm" -v f="$t_full" -v o="$t_openssl" -v po="$t_popenssl" -v n="$threads" -v hw="$hashed_warm" -v hf="$hashed_full" \
    -v rw="$rss_warm" -v rf="$rss_full" -v p="$t_prime" -v cw="$cpu_warm" -v cf="$cpu_full" 'BEGIN {
  printf "%-44s %9s %13s %12s %12s\n", "", "seconds", "files hashed", "peak RSS MB", "CPU seconds"
  printf "%-44s %9.3f %13d %12.1f %12.3f\n", "plan, warm verified-files cache", w, hw, rw / 1024, cw
  printf "%-44s %9.3f %13d %12.1f %12.3f\n", "plan, full check (SHA-256 + BLAKE3)", f, hf, rf / 1024, cf
  printf "%-44s %9.3f %13s %12s\n", "openssl dgst -sha256 (one process)", o, "", ""
  printf "%-44s %9.3f %13s %12s\n", "openssl dgst -sha256 (" n " processes)", po, "", ""
  printf "%-44s %9.3f\n", "first plan, no cache (not a goal)", p
  printf "\nwarm plan %.3f s (goal <= 0.5); full check / openssl = %.3f (goal <= 1.0), / %d openssl processes = %.3f;\n",
         w, f / o, n, f / po
  printf "peak RSS %.1f MB (goal <= 200)\n", (rw > rf ? rw : rf) / 1024
}'
