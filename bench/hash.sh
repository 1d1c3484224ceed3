#!/usr/bin/env bash
# hash_file against `openssl dgst -sha256` and `b3sum --num-threads 1` on one 1 GiB file (warm
# page cache, best of RUNS runs each, process start included for all three), and the chunker's
# streaming throughput over the same file.
# Goals: hash_file (both digests) within 1.15x of openssl's SHA-256 alone; chunker >= 1 GB/s.
# Usage: bench/hash.sh   (env: RUNS=5, BENCH_FILE=<path> to reuse a file, KEEP=1 to keep it)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

runs=${RUNS:-5}
bench=build/release/bench/hash_bench
if [[ ! -f build/release/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release --target hash_bench >/dev/null

size=1073741824
file=${BENCH_FILE:-${TMPDIR:-/tmp}/zoka-hash-bench.bin}
if [[ ! -f $file || $(stat -c %s "$file") -ne $size ]]; then
  echo "creating $file (1 GiB of random bytes)"
  head -c "$size" /dev/urandom >"$file"
fi
if [[ -z ${BENCH_FILE:-} && -z ${KEEP:-} ]]; then
  trap 'rm -f "$file"' EXIT
fi
cat "$file" >/dev/null  # warm the page cache so that every tool reads from memory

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

# The digests must agree before the times mean anything.
read -r ours_sha ours_b3 ours_size < <("$bench" hash "$file")
ref_sha=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
ref_b3=$(b3sum --no-names --num-threads 1 "$file")
if [[ $ours_sha != "$ref_sha" || $ours_b3 != "$ref_b3" || $ours_size != "$size" ]]; then
  echo "digest mismatch: hash_file $ours_sha $ours_b3 $ours_size; openssl $ref_sha; b3sum $ref_b3" >&2
  exit 1
fi

t_ours=$(best_time "$bench" hash "$file")
t_openssl=$(best_time openssl dgst -sha256 "$file")
t_b3sum=$(best_time b3sum --num-threads 1 "$file")
read -r t_chunk chunk_mbps chunk_count < <("$bench" chunk "$file" "$runs")

echo
echo "1 GiB file, warm page cache, best of $runs runs ($(nproc) CPUs)"
awk -v o="$t_ours" -v s="$t_openssl" -v b="$t_b3sum" -v size="$size" 'BEGIN {
  printf "%-32s %9s %9s %14s\n", "", "seconds", "GB/s", "x openssl"
  printf "%-32s %9.3f %9.2f %14.3f\n", "hash_file (SHA-256 + BLAKE3)", o, size / 1e9 / o, o / s
  printf "%-32s %9.3f %9.2f %14.3f\n", "openssl dgst -sha256", s, size / 1e9 / s, 1
  printf "%-32s %9.3f %9.2f %14.3f\n", "b3sum --num-threads 1", b, size / 1e9 / b, b / s
  printf "\nhash_file / openssl = %.3f (goal <= 1.15); hash_file / b3sum = %.3f\n", o / s, o / b
}'
echo "chunker (4096/16384/65535, streamed from the file): $chunk_mbps MB/s, $chunk_count chunks, ${t_chunk} s (goal >= 1000 MB/s)"
