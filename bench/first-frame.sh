#!/usr/bin/env bash
# Time to the first painted frame under Xvfb: RUNS starts (default 20) of the launcher (its
# debug log line "first frame painted") against the same number of starts of bench/min_window,
# a minimal Qt window, in one run; medians and their ratio. Then the launcher again with an
# installed release of 100,000 files (`active.json`), beside the time to read that file alone.
# Time is taken from the start of the process to the line on its standard error.
# Goals: launcher median <= 300 ms with the demo release installed, and <= 1.2 x min_window.
# The programs come from the `release` preset (build/release), built first: minutes the first
# time, seconds after.
#
# --windows: the same side by side under Wine (zoka-launcher.exe against a Windows build of
# bench/min_window made with the same Qt). Both come from a Windows launcher build that has run
# under Wine once, which made its Wine prefix: build/windows-launcher-test, which scripts/test
# makes, or build/windows-launcher-demo, which scripts/demo --windows makes; without
# WINDOWS-BUILD the first of the two that exists. Its website is a loopback port where nothing
# listens while the benchmark runs (the demo build's is the demo's: run it while no demo runs).
# Times include Wine's start of the process; the Wine server is kept running between the starts,
# as it is on a desktop.
#
# Usage: bench/first-frame.sh [--windows [WINDOWS-BUILD]] [--help]     (env: RUNS=20)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh

log() { echo "first-frame: $*" >&2; }
# quietly LOG COMMAND...: runs COMMAND with its output in LOG, shown when it fails.
quietly() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 || { tail -n 40 "$out" >&2; log "failed: $* (the output is above and in $out)"; exit 1; }
}
runs=${RUNS:-20}
windows=0 wbuild=""
case ${1:-} in
  "") ;;
  --windows)
    windows=1
    wbuild=${2:-}
    if [[ -z $wbuild ]]; then
      for candidate in build/windows-launcher-test build/windows-launcher-demo; do
        [[ -f $candidate/CMakeCache.txt ]] && { wbuild=$candidate; break; }
      done
      [[ -n $wbuild ]] || { log "no Windows launcher build: run scripts/test or scripts/demo --windows first (or name a build)"; exit 1; }
    fi ;;
  --help | -h) print_usage "${BASH_SOURCE[0]}"; exit 0 ;;
  *) log "unknown option $1"; print_usage "${BASH_SOURCE[0]}" '^# Usage:' >&2; exit 2 ;;
esac
command -v Xvfb >/dev/null || { log "Xvfb is missing (scripts/install-deps)"; exit 1; }
# The launcher fetches the website's configuration as it starts: here it asks a loopback port
# where nothing listens, so the figures never depend on a network.
log "building the launcher, min_window and the state-file tool with the release preset (build/release; minutes the first time, its output in build/first-frame-release.log)"
mkdir -p build
quietly build/first-frame-release.log cmake --preset release -DZOKA_LAUNCHER_SITE_URL=https://127.0.0.1:9
quietly build/first-frame-release.log cmake --build --preset release --target zoka-launcher min_window active_state_bench
launcher=(build/release/launcher-ui/zoka-launcher)
floor=(build/release/bench/min_window)
active_bench=build/release/bench/active_state_bench
if ((windows)); then
  [[ -f $wbuild/CMakeCache.txt ]] ||
    { log "$wbuild is not a Windows launcher build: name build/windows-launcher-test (scripts/test) or build/windows-launcher-demo (scripts/demo --windows)"; exit 1; }
  log "building zoka-launcher.exe and min_window.exe in $wbuild (its output in $wbuild/first-frame-build.log)"
  quietly "$wbuild/first-frame-build.log" cmake --build "$wbuild" --target zoka-launcher min_window
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  export WINEPREFIX=$here/$wbuild/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f $WINEPREFIX/.initialised ]] || { log "$WINEPREFIX is missing: run scripts/windows-launcher-check (or scripts/demo --windows) once"; exit 1; }
  launcher=("$wine" "$wbuild/launcher-ui/zoka-launcher.exe")
  floor=("$wine" "$wbuild/bench/min_window.exe")
fi

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if ((windows)); then "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export LOCALAPPDATA=$work/localappdata
# Wine's server, started once and kept: the first start of a program in the prefix pays for it.
if ((windows)); then
  "$wineserver" -p
  "$wine" cmd /c exit 0 >/dev/null 2>&1 || true
fi

# first_frame_ms COMMAND...: milliseconds from the start to "first frame painted" on stderr.
first_frame_ms() {
  local start end line found="" pid fd
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  start=$EPOCHREALTIME
  "$@" 2>"$work/fifo" >/dev/null &
  pid=$!
  exec {fd}<"$work/fifo"
  while read -r line <&"$fd"; do
    if [[ $line == *"first frame painted"* ]]; then found=1; break; fi
  done
  end=$EPOCHREALTIME
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec {fd}<&-
  [[ -n $found ]] || { echo "no first frame from $*" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", (e - s) * 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# launcher_series INSTALL_ROOT: the launcher's median over the runs, interleaved with the floor's.
launcher_times=() floor_times=()
series() {
  local root=$1 config=$work/launcher.toml
  # Under Wine the install root and the settings are Windows paths on drive Z:.
  if ((windows)); then root=Z:$root config=Z:$config; fi
  printf "install_root = '%s'\n" "$root" >"$work/launcher.toml"
  launcher_times=() floor_times=()
  for ((i = 0; i < runs; i++)); do
    floor_times+=("$(first_frame_ms "${floor[@]}")")
    launcher_times+=("$(ZOKA_LOG=launcher_ui=debug first_frame_ms "${launcher[@]}" --config "$config" --smoke-exit-ms 5000)")
  done
}
report() {
  local label=$1 l f
  l=$(printf '%s\n' "${launcher_times[@]}" | median)
  f=$(printf '%s\n' "${floor_times[@]}" | median)
  printf '%-34s launcher %7.1f ms   min_window %7.1f ms   ratio %.2f\n' "$label" "$l" "$f" \
    "$(awk -v l="$l" -v f="$f" 'BEGIN { print l / f }')"
}

# A small installed release (a few files, as the demo installs).
"$active_bench" write "$work/small" 30
series "$work/small"
report "small release installed ($runs starts)"

"$active_bench" write "$work/large" 100000
series "$work/large"
report "100,000-file active.json ($runs starts)"
printf '%-34s %7.1f ms (%s bytes)\n' "reading that active.json alone" \
  "$("$active_bench" read "$work/large" 5)" "$(stat -c %s "$work/large/state/active.json")"
if ((windows)); then
  echo "goal: launcher median <= 1.2 x min_window (both under Wine)"
else
  echo "goal: launcher median <= 300 ms with the demo release installed, <= 1.2 x min_window"
fi
