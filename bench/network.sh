#!/usr/bin/env bash
# The game install and update over a simulated network: the releases of bench/install.sh (the
# realistic profile by default: about 1,500 files, 1 GiB, an update that changes 10% of the
# bytes) served by tools/serve-mirror (nginx, TLS, HTTP/2), reached through
# build/release/bench/net_relay, which gives each direction a one-way delay of half the round
# trip and makes all connections share one link of RATE_MBIT per direction.
# For each round trip (RTTS, ms) and worker count (WORKERS_LIST; 4 is the launcher's default) it
# runs the fresh install and then the update (build/release/bench/install_bench: the update
# check, then the update task, timed together) and prints each time against the link's floor:
#   the bytes fetched (chunks and metadata, as nginx logged them) / the bandwidth
#   + one round trip per metadata document.
# Goal, at 40 ms and 4 workers: fresh install <= 1.3x its floor, update <= 0.4x the fresh install.
# Usage: bench/network.sh [uniform|realistic]   (env: RTTS="0 40 100", RATE_MBIT=200,
#        WORKERS_LIST="4 16", RUNS=1 (best of), CHUNKS=<min>:<avg>:<max> (default: the
#        publisher's), TOTAL=<bytes> (1 GiB), CPUS=<taskset list> (all), BENCH_DIR=<path> to reuse
#        the generated releases, KEEP=1 to keep them)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

profile=${1:-realistic}
rtts=${RTTS:-0 40 100}
rate_mbit=${RATE_MBIT:-200}
workers_list=${WORKERS_LIST:-4 16}
runs=${RUNS:-1}
total=${TOTAL:-$((1 << 30))}
chunks=${CHUNKS:-}

if [[ ! -f build/release/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
if ! built=$(cmake --build --preset release --target install_bench net_relay 2>&1); then
  echo "$built" >&2
  exit 1
fi
bench=build/release/bench/install_bench
relay=build/release/bench/net_relay
pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")

work=${BENCH_DIR:-${TMPDIR:-/tmp}/zoka-network-bench-$profile-$total${chunks:+-${chunks//:/-}}}
www=$work/www
mkdir -p "$work"
if [[ ! -f $work/floor/update-chunks.list ]]; then
  echo "generating and publishing two releases ($profile, $total bytes, chunk sizes ${chunks:-default}) in $work"
  rm -rf "$www" "$work/floor"
  "$bench" prepare "$work" "$total" "$profile" ${chunks:+"$chunks"}
fi

server_pid="" relay_pid=""
stop() {  # <pid>
  if [[ -n $1 ]]; then kill -TERM "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop "$relay_pid"
  stop "$server_pid"
  rm -rf "$work/install"
  if [[ -z ${BENCH_DIR:-} && -z ${KEEP:-} ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

log=$work/access.log
: >"$log"
coproc SERVER { exec tools/serve-mirror/serve-mirror "$www" --workers 2 --access-log "$log"; }
server_pid=$SERVER_PID
read -r line <&"${SERVER[0]}"; base_url=${line#base_url=}
read -r line <&"${SERVER[0]}"; ca_file=${line#ca_file=}
server_port=${base_url##*:}
find "$www" -type f -exec cat {} + >/dev/null  # warm the page cache

# "<chunk bytes> <chunks> <metadata bytes> <metadata documents>" of the requests logged since the
# last call.
logged() {
  awk '{ if ($1 ~ /\.chk$/) { cb += $3; c++ } else { mb += $3; m++ } } END { printf "%d %d %d %d\n", cb, c, mb, m }' "$log"
  : >"$log"
}
# Runs the driver; prints its whole time (the check and the update task) and its peak RSS in KiB.
run_driver() {  # <log> <args...>
  local out err=$1; shift
  out=$("${pin[@]}" "$bench" install "$@" 2>"$err") || { cat "$err" >&2; exit 1; }
  awk '{ printf "%.3f %d\n", $2, $6 }' <<<"$out"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
results=()
for rtt in $rtts; do
  rm -f "$work/relay.out"
  "$relay" --target "$server_port" --delay-ms "$(awk -v r="$rtt" 'BEGIN { print r / 2 }')" --rate-mbit "$rate_mbit" \
    >"$work/relay.out" 2>"$work/relay.err" &
  relay_pid=$!
  for _ in $(seq 100); do grep -qs '^port=' "$work/relay.out" && break; sleep 0.05; done
  relay_url="https://127.0.0.1:$(sed -n 's/^port=//p' "$work/relay.out")"
  for w in $workers_list; do
    best_fresh="" best_update=""
    for ((i = 0; i < runs; i++)); do
      echo "round trip $rtt ms, $w workers: run $((i + 1)) of $runs"
      rm -rf "$work/install"
      : >"$log"
      read -r t_fresh rss_fresh < <(run_driver "$work/fresh.log" "$relay_url/m1" "$ca_file" "$www/m1/root.1.json" "$work/install" "$w")
      read -r cb_fresh c_fresh mb_fresh m_fresh < <(logged)
      read -r t_update rss_update < <(run_driver "$work/update.log" "$relay_url/m2" "$ca_file" "$www/m2/root.1.json" "$work/install" "$w")
      read -r cb_update c_update mb_update m_update < <(logged)
      if [[ -z $best_fresh ]] || awk -v a="$t_fresh" -v b="${best_fresh%% *}" 'BEGIN { exit !(a < b) }'; then
        best_fresh="$t_fresh $cb_fresh $c_fresh $mb_fresh $m_fresh $rss_fresh"
      fi
      if [[ -z $best_update ]] || awk -v a="$t_update" -v b="${best_update%% *}" 'BEGIN { exit !(a < b) }'; then
        best_update="$t_update $cb_update $c_update $mb_update $m_update $rss_update"
      fi
      echo "  fresh:  $(cat "$work/fresh.log")"
      echo "  update: $(cat "$work/update.log")"
    done
    results+=("$rtt $w $best_fresh $best_update")
  done
  stop "$relay_pid"; relay_pid=""
done
rm -rf "$work/install"

echo
files=$(wc -l <"$work/floor/files.tsv")
echo "$profile release of $total bytes in $files files, chunk sizes $(cat "$work/floor/chunk_params"); nginx over TLS behind"
echo "net_relay at $rate_mbit Mbit/s; the install_bench pinned to CPUs ${CPUS:-all} of $(nproc); best of $runs;"
echo "load average $load_before before and $(cut -d' ' -f1-3 /proc/loadavg) after"
printf '%s\n' "${results[@]}" | awk -v rate="$rate_mbit" '
  BEGIN {
    bps = rate * 1e6 / 8
    printf "%5s %7s | %8s %8s %6s %7s %6s | %8s %8s %6s %7s %6s | %8s\n", "rtt", "workers",
      "fresh s", "floor s", "x", "chunks", "MB", "update s", "floor s", "x", "chunks", "MB", "upd/fresh"
  }
  {
    rtt = $1 / 1000
    ff = ($4 + $6) / bps + $7 * rtt
    uf = ($10 + $12) / bps + $13 * rtt
    printf "%5d %7d | %8.2f %8.2f %6.2f %7d %6.0f | %8.2f %8.2f %6.2f %7d %6.0f | %8.2f\n", $1, $2,
      $3, ff, $3 / ff, $5, $8 / 1024, $9, uf, $9 / uf, $11, $14 / 1024, $9 / $3
  }
  END { printf "(x: time / floor; MB: peak RSS of the install_bench; metadata documents per check: see the floors)\n" }'
