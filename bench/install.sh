#!/usr/bin/env bash
# The game install and update end to end: a 1 GiB release (8 GiB with --large) published by the
# publisher and served by tools/serve-mirror (nginx, TLS, HTTP/2 on 127.0.0.1), installed by
# update_check_task + update_game_task (build/release/bench/install_bench), in the same run as
#   - the serial floor: the release's chunks fetched by one `curl --parallel` process, each file
#     then decoded by `zstd -d` from its chunks into its place, one file after the other;
#   - the parallel floor: the same plain parallel download (one `curl --parallel` process with
#     as many transfers at a time as the launcher has download workers), then the chunks decoded
#     and written into their files by as many threads of one plain decoder (bench/floor_decode:
#     libzstd and file writes, nothing else; the files with most chunks first; one process, as
#     a process per file would measure process starts); shown once as written and once with a
#     final `sync` of the file system, since the install flushes every file it writes;
#   - casync (Debian package `casync`, installed here when missing: only this benchmark needs it):
#     `casync make` of the same source folders with the release's chunk sizes, `casync extract`
#     from its store on the same nginx, and for the update `casync extract --seed=` of its old tree;
#   - an update to a second release with 10% of the bytes changed.
# Prints the times, the ratios and the peak RSS of each. The launcher and both floors run with
# the launcher's default of 4 download workers (WORKERS=n to change all three).
# Profiles: the default one has 71 files per GiB of 16 KiB to 128 MiB; --realistic has about
# 1,500 per GiB of 1 KiB to 128 MiB, most of them small (install_bench's "realistic").
# Goals (realistic profile, CPUS=0,1): fresh install <= 1.3x the parallel floor and faster than
# casync; update <= 0.6x casync with its seed; peak RSS <= 200 MB.
# Usage: bench/install.sh [--large] [--realistic]   (env: RUNS=3, WORKERS=4,
#        CHUNKS=<min>:<avg>:<max> to publish with other chunk sizes than the publisher's,
#        CPUS=<list> to run everything, nginx included, on those CPUs (taskset),
#        INSTALL_BENCH=<path> to time another build's install_bench,
#        BENCH_DIR=<path> to reuse the generated releases, KEEP=1 to keep them)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

if [[ -n ${CPUS:-} && -z ${ZOKA_BENCH_PINNED:-} ]]; then
  exec env ZOKA_BENCH_PINNED=1 taskset -c "$CPUS" "$0" "$@"
fi

runs=${RUNS:-3}
workers=${WORKERS:-4}
total=$((1 << 30))
profile=uniform
for arg in "$@"; do
  case $arg in
    --large) total=$((8 << 30)) ;;
    --realistic) profile=realistic ;;
    *) echo "usage: $0 [--large] [--realistic]" >&2; exit 2 ;;
  esac
done
chunk_option=${CHUNKS:-}

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
if ! command -v casync >/dev/null; then
  echo "install.sh: installing the Debian package casync, the comparison of this benchmark (the tests do not need it)"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends casync >/dev/null
fi

bench=${INSTALL_BENCH:-build/release/bench/install_bench}
# The parallel floor's decoder is this tree's, whichever install_bench is timed.
floor_decoder=$PWD/build/release/bench/floor_decode
[[ -f build/release/build.ninja ]] || cmake --preset release >/dev/null
if [[ -z ${INSTALL_BENCH:-} ]]; then
  cmake --build --preset release --target install_bench floor_decode >/dev/null
else
  cmake --build --preset release --target floor_decode >/dev/null
fi

work=${BENCH_DIR:-${TMPDIR:-/tmp}/zoka-install-bench-$profile-$total${chunk_option:+-${chunk_option//:/-}}}
www=$work/www
mkdir -p "$work"
# Sources, two mirrors, the casync store, two installs and three extracted trees.
need=$((10 * total))
avail=$(df --output=avail -B1 "$work" | tail -1)
if [[ ! -f $work/floor/files.tsv ]] && ((avail < need)); then
  echo "install.sh: $work needs about $((need >> 30)) GiB free, $((avail >> 30)) GiB available" >&2
  exit 1
fi
if [[ ! -f $work/floor/chunk_params || ! -f $www/casync/v2.caidx ]]; then
  echo "generating and publishing two releases of $((total >> 30)) GiB ($profile) in $work"
  rm -rf "$www" "$work/floor"
  "$bench" prepare "$work" "$total" "$profile" ${chunk_option:+"$chunk_option"}
  chunk_sizes=$(cat "$work/floor/chunk_params")
  mkdir -p "$www/casync"
  for v in 1 2; do
    casync make --store="$www/casync/store.castr" --chunk-size=$chunk_sizes "$www/casync/v$v.caidx" "$work/source-$v" >/dev/null
  done
fi

chunk_sizes=$(cat "$work/floor/chunk_params")  # min:avg:max, as the release was cut

server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work/floor/out" "$work/install" "$work/casync-1" "$work/casync-2"
  if [[ -z ${BENCH_DIR:-} && -z ${KEEP:-} ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

coproc SERVER { exec tools/serve-mirror/serve-mirror "$www" --workers 2; }
server_pid=$SERVER_PID
read -r line <&"${SERVER[0]}"; base_url=${line#base_url=}
read -r line <&"${SERVER[0]}"; ca_file=${line#ca_file=}

# casync's HTTP helper trusts only the system's CA file: it sees one with the mirror's CA added,
# bind-mounted over the system's in a mount namespace of its own.
cat /etc/ssl/certs/ca-certificates.crt "$ca_file" >"$work/casync-ca.crt"
namespace=(unshare --mount)
[[ $(id -u) -eq 0 ]] || namespace=(unshare --map-root-user --mount)
casync_extract=("${namespace[@]}" sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
  "$work/casync-ca.crt" casync extract --store="$base_url/casync/store.castr")

# The floor's curl configuration: each chunk of release 1 once, into a flat folder.
floor=$work/floor
awk -v base="$base_url/m1" -v out="$floor/out/c" '{
  printf "url = \"%s/chunks/%s/%s/%s.chk\"\noutput = \"%s/%s.chk\"\n", base, substr($1,1,2), substr($1,3,2), $1, out, $1
}' "$floor/chunks.list" >"$floor/curl.cfg"
floor_decode() {
  local dest list
  while IFS=$'\t' read -r dest list; do
    mkdir -p "$floor/out/files/$(dirname "$dest")"
    (cd "$floor/out/c" && xargs -a "$list" zstd -dcfq -- >"$floor/out/files/$dest")
  done <"$floor/files.tsv"
}
fetch_chunks() {  # [command prefix]: every chunk of release 1 into $floor/out/c, $workers transfers at a time
  "$@" curl --no-progress-meter --fail --cacert "$ca_file" --parallel --parallel-max "$workers" -K "$floor/curl.cfg"
}
parallel_decode() {  # $workers threads of one process, a file at a time each (bench/floor_decode.cpp)
  "$floor_decoder" "$floor/out/c" "$floor/out/files" "$floor/files.tsv" "$workers"
}

files=$(wc -l <"$floor/files.tsv")
chunks=$(wc -l <"$floor/chunks.list")
stored=$(cd "$www/m1/chunks" && find . -name '*.chk' -printf '%s\n' | awk '{ s += $1 } END { print s }')
find "$www" -type f -exec cat {} + >/dev/null  # warm the page cache

now() { date +%s%N; }
secs() { awk -v ns=$(($2 - $1)) 'BEGIN { printf "%.3f", ns / 1e9 }'; }
rss_of() { tail -1 "$1"; }  # /usr/bin/time -f %M: KiB
# Checks a tree against a source folder, once per benchmark: as installed (the client under
# game/client) or as casync extracts it (the folder as it is).
check_tree() {  # <tree> <source folder> installed|as-is
  local ok=1
  if [[ $3 == installed ]]; then
    # game/client/Data is the client's link to its data component, not a file of the release.
    diff -rq -x Data "$1/game/client" "$2/client" && diff -rq "$1/data-shared" "$2/data-shared" || ok=0
  else
    diff -rq "$1" "$2" || ok=0
  fi
  ((ok)) || { echo "install.sh: $1 differs from $2" >&2; exit 1; }
}
# Runs the driver, showing its log when it fails.
# Prints the seconds of update_game_task alone: the driver first runs update_check_task, which
# fetches and verifies the metadata, as the view does before it offers the install.
run_driver() {  # <log> <args...>
  local log=$1 out; shift
  out=$(/usr/bin/time -f %M -o "$work/rss" "$bench" install "$@" 2>"$log") || { cat "$log" >&2; exit 1; }
  awk '{ printf "%.3f", $2 - $4 }' <<<"$out"
}
t_floor=() t_pfetch=() t_pfloor=() t_psync=() t_fresh=() t_update=() t_cfresh=() t_cupdate=()
rss_floor=0 rss_fresh=0 rss_update=0 rss_cfresh=0 rss_cupdate=0
max() { (($2 > $1)) && echo "$2" || echo "$1"; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

for ((i = 0; i < runs; i++)); do
  echo "run $((i + 1)) of $runs"
  rm -rf "$floor/out"; mkdir -p "$floor/out/c"
  start=$(now)
  fetch_chunks /usr/bin/time -f %M -o "$work/rss"
  floor_decode
  t_floor+=("$(secs "$start" "$(now)")"); rss_floor=$(max "$rss_floor" "$(rss_of "$work/rss")")
  ((i == 0)) && check_tree "$floor/out/files" "$work/source-1" installed
  rm -rf "$floor/out"; mkdir -p "$floor/out/c" "$floor/out/files"
  start=$(now)
  fetch_chunks
  fetched=$(now)
  parallel_decode
  decoded=$(now)
  sync -f "$floor/out/files"
  t_pfetch+=("$(secs "$start" "$fetched")")
  t_pfloor+=("$(secs "$start" "$decoded")")
  t_psync+=("$(secs "$start" "$(now)")")
  ((i == 0)) && check_tree "$floor/out/files" "$work/source-1" installed
  rm -rf "$floor/out"

  rm -rf "$work/install"
  t_fresh+=("$(run_driver "$work/fresh.log" "$base_url/m1" "$ca_file" "$www/m1/root.1.json" "$work/install" "$workers")")
  rss_fresh=$(max "$rss_fresh" "$(rss_of "$work/rss")")
  ((i == 0)) && check_tree "$work/install" "$work/source-1" installed
  t_update+=("$(run_driver "$work/update.log" "$base_url/m2" "$ca_file" "$www/m2/root.1.json" "$work/install" "$workers")")
  rss_update=$(max "$rss_update" "$(rss_of "$work/rss")")
  ((i == 0)) && check_tree "$work/install" "$work/source-2" installed
  rm -rf "$work/install"

  rm -rf "$work/casync-1" "$work/casync-2"
  start=$(now)
  /usr/bin/time -f %M -o "$work/rss" "${casync_extract[@]}" "$base_url/casync/v1.caidx" "$work/casync-1"
  t_cfresh+=("$(secs "$start" "$(now)")"); rss_cfresh=$(max "$rss_cfresh" "$(rss_of "$work/rss")")
  start=$(now)
  /usr/bin/time -f %M -o "$work/rss" "${casync_extract[@]}" --seed="$work/casync-1" "$base_url/casync/v2.caidx" "$work/casync-2"
  t_cupdate+=("$(secs "$start" "$(now)")"); rss_cupdate=$(max "$rss_cupdate" "$(rss_of "$work/rss")")
  if ((i == 0)); then check_tree "$work/casync-1" "$work/source-1" as-is; check_tree "$work/casync-2" "$work/source-2" as-is; fi
  rm -rf "$work/casync-1" "$work/casync-2"
done

best() { printf '%s\n' "$@" | sort -n | head -1; }
floor_s=$(best "${t_floor[@]}")
pfetch_s=$(best "${t_pfetch[@]}")
pfloor_s=$(best "${t_pfloor[@]}")
psync_s=$(best "${t_psync[@]}")
fresh_s=$(best "${t_fresh[@]}")
update_s=$(best "${t_update[@]}")
cfresh_s=$(best "${t_cfresh[@]}")
cupdate_s=$(best "${t_cupdate[@]}")

echo
echo "$profile release of $total bytes: $files files, $chunks chunks ($stored bytes stored), chunk sizes $chunk_sizes;"
echo "nginx over TLS on 127.0.0.1, $workers download workers, best of $runs runs, CPUs $(taskset -pc $$ | sed 's/.*: //') of $(nproc),"
echo "load average $load_before before and $(cut -d' ' -f1-3 /proc/loadavg) after"
awk -v f="$floor_s" -v p="$pfloor_s" -v ps="$psync_s" -v pf="$pfetch_s" -v a="$fresh_s" -v b="$cfresh_s" \
    -v c="$update_s" -v d="$cupdate_s" -v w="$workers" \
    -v rf="$rss_floor" -v ra="$rss_fresh" -v rb="$rss_cfresh" -v rc="$rss_update" -v rd="$rss_cupdate" 'BEGIN {
  printf "%-46s %9s %9s %10s %9s %14s\n", "", "seconds", "x serial", "x parallel", "x synced", "peak RSS (MB)"
  printf "%-46s %9.3f %9.3f %10.3f %9.3f %14.1f\n", "serial floor (curl --parallel, zstd -d)", f, 1, f / p, f / ps, rf / 1024
  printf "%-46s %9.3f %9.3f %10.3f %9.3f %14s\n", "parallel floor (curl --parallel, " w " decoders)", p, p / f, 1, p / ps, "-"
  printf "%-46s %9.3f %9.3f %10.3f %9.3f %14s\n", "parallel floor, then sync", ps, ps / f, ps / p, 1, "-"
  printf "%-46s %9.3f %9.3f %10.3f %9.3f %14.1f\n", "fresh install: update_game_task (after check)", a, a / f, a / p, a / ps, ra / 1024
  printf "%-46s %9.3f %9.3f %10.3f %9.3f %14.1f\n", "fresh install: casync extract", b, b / f, b / p, b / ps, rb / 1024
  printf "%-46s %9.3f %9s %10s %9s %14.1f\n", "update, 10% changed: update_game_task", c, "-", "-", "-", rc / 1024
  printf "%-46s %9.3f %9s %10s %9s %14.1f\n", "update, 10% changed: casync extract --seed", d, "-", "-", "-", rd / 1024
  printf "\n(the download of the parallel floor alone: %.3f s)\n", pf
  printf "fresh install / parallel floor = %.3f (goal <= 1.3); / with its sync = %.3f; / casync = %.3f (goal < 1)\n", a / p, a / ps, a / b
  printf "update / casync with seed = %.3f (goal <= 0.6); peak RSS %.1f MB fresh, %.1f MB update (goal <= 200)\n", c / d, ra / 1024, rc / 1024
}'
echo "phases of the last runs (seconds from the start of the update check):"
echo "  fresh:  $(cat "$work/fresh.log")"
echo "  update: $(cat "$work/update.log")"
