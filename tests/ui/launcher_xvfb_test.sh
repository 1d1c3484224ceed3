#!/usr/bin/env bash
# The search for a running launcher's window on a real X display (Xvfb, no window manager).
#   launcher_xvfb_test.sh <zoka-launcher> <launcher_window_fixture> <case>
# Skipped (exit 77) when Xvfb or xdotool is missing.
set -euo pipefail
exe=$(realpath "$1") fixture=$(realpath "$2") case=$3
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  # Last started first: the display goes after every program that uses it.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($case): $*" >&2; exit 1; }
unset WAYLAND_DISPLAY QT_QPA_PLATFORM ZOKA_LOG
# No session bus for Qt, and none started for it (tests/CMakeLists.txt says why).
export DBUS_SESSION_BUS_ADDRESS=disabled:
export LOCALAPPDATA=$work/localappdata
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LSAN_OPTIONS=suppressions=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/lsan_x11.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}

# A display of our own; Xvfb names a free one and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1200); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -1 "$work/display")

printf 'install_root = "%s"\n' "$work/install" >"$work/launcher.toml"
already_running="Trình khởi chạy đang mở cho thư mục cài đặt này. Vui lòng sử dụng cửa sổ đang chạy."

# visible_window PID: the mapped window of a process, waiting up to a minute for it while the
# process runs (each search is a new X client, which costs the server a keymap compilation: a
# minute of them for a process already gone is minutes of CPU).
visible_window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1 || true)
    [[ -n $id ]] && { echo "$id"; return; }
    kill -0 "$1" 2>/dev/null || fail "process $1 ended without a window"
    sleep 0.1
  done
  fail "no window of process $1"
}

case $case in
raise_running)
  "$exe" --config "$work/launcher.toml" >"$work/a.out" 2>"$work/a.err" &
  first=$!
  pids+=("$first")
  win=$(visible_window "$first")
  # Hide it and take the focus away: the second launcher must bring it back.
  xdotool windowunmap --sync "$win"
  [[ -z $(xdotool search --onlyvisible --pid "$first" 2>/dev/null || true) ]] || fail "window still visible"
  set +e
  timeout 60 "$exe" --config "$work/launcher.toml" >"$work/b.out" 2>"$work/b.err"
  code=$?
  set -e
  [[ $code == 0 ]] || fail "second launcher exit $code: $(cat "$work/b.err")"
  [[ ! -s $work/b.out && ! -s $work/b.err ]] || fail "second launcher said: $(cat "$work/b.out" "$work/b.err")"
  [[ $(visible_window "$first") == "$win" ]] || fail "another window is shown"
  [[ $(xdotool getwindowfocus) == "$win" ]] || fail "the running launcher's window has no focus"
  kill -0 "$first" || fail "the running launcher is gone"
  ;;
own_and_suffix)
  # Inside one process: its own window is never the other launcher's, but is its own.
  result=$("$fixture" --window --search other | tail -1)
  [[ $result == "not found" ]] || fail "own window chosen as another launcher's: $result"
  result=$("$fixture" --window --search own | tail -1)
  [[ $result == found ]] || fail "own window not found: $result"
  # A launcher-like window whose title only starts with the title is not the running launcher.
  coproc HOLDER { exec "$fixture" --hold-lock "$work/install" --window " (2)"; }
  pids+=("$HOLDER_PID")
  read -r -t 60 line <&"${HOLDER[0]}" || fail "holder did not start"
  [[ $line == ready ]] || fail "holder said '$line'"
  set +e
  timeout 60 "$exe" --config "$work/launcher.toml" --smoke-exit-ms 100 >"$work/b.out" 2>"$work/b.err"
  code=$?
  set -e
  [[ $code == 0 ]] || fail "second launcher exit $code"
  [[ $(cat "$work/b.err") == "$already_running" ]] || fail "stderr: $(cat "$work/b.err")"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "PASS ($case)"
