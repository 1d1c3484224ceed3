#!/usr/bin/env bash
# repair_player_caches over one pack folder (4 GiB of shards, or 32 GiB with --large, and an
# index of 1,000,000 entries; warm page cache, best of RUNS runs) against
# `openssl dgst -sha256` over the same shard files in the same run.
# Goal: repair / openssl <= 1.15.
# Usage: bench/cache_repair.sh [--large]   (env: RUNS=3, BENCH_DIR=<folder> to reuse data, KEEP=1 to keep it)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

runs=${RUNS:-3}
total=$((4 << 30))
[[ ${1:-} == --large ]] && total=$((32 << 30))
entries=1000000
bench=build/release/bench/cache_repair_bench
if [[ ! -f build/release/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release --target cache_repair_bench >/dev/null

dir=${BENCH_DIR:-${TMPDIR:-/tmp}/zoka-cache-repair-bench-$total}
if [[ ! -f $dir/data/Index/current.txt ]]; then
  echo "creating $dir ($((total >> 30)) GiB of shards, $entries index entries)"
  rm -rf "$dir"
  "$bench" make "$dir" "$total" "$entries"
fi
if [[ -z ${BENCH_DIR:-} && -z ${KEEP:-} ]]; then
  trap 'rm -rf "$dir"' EXIT
fi
shards=("$dir"/data/Packs/*.pak)
cat "${shards[@]}" "$dir"/data/Index/* >/dev/null  # warm the page cache

best_repair="" best_openssl=""
for ((i = 0; i < runs; i++)); do
  read -r t verified < <("$bench" run "$dir")
  if [[ -z $best_repair ]] || awk -v a="$t" -v b="$best_repair" 'BEGIN { exit !(a < b) }'; then best_repair=$t; fi
  start=$(date +%s%N)
  openssl dgst -sha256 "${shards[@]}" >/dev/null
  end=$(date +%s%N)
  t=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')
  if [[ -z $best_openssl ]] || awk -v a="$t" -v b="$best_openssl" 'BEGIN { exit !(a < b) }'; then best_openssl=$t; fi
done

echo
echo "$((total >> 30)) GiB in ${#shards[@]} shards ($verified verified), $entries index entries, warm page cache, best of $runs runs ($(nproc) CPUs)"
awk -v r="$best_repair" -v o="$best_openssl" -v size="$total" 'BEGIN {
  printf "%-28s %9s %9s\n", "", "seconds", "GB/s"
  printf "%-28s %9.3f %9.2f\n", "repair_player_caches", r, size / 1e9 / r
  printf "%-28s %9.3f %9.2f\n", "openssl dgst -sha256", o, size / 1e9 / o
  printf "\nrepair / openssl = %.3f (goal <= 1.15)\n", r / o
}'
