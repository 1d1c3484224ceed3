#!/usr/bin/env bash
# The launcher executable as its callers run it, without a display: it draws off screen when
# asked to (the smoke option, or QT_QPA_PLATFORM), and otherwise refuses to start. One case per
# run:
#   launcher_exe_test.sh <zoka-launcher> <launcher_window_fixture> <case>
set -euo pipefail
exe=$(realpath "$1") fixture=$(realpath "$2") case=$3

work=$(mktemp -d)
holder_pid=""
cleanup() {
  if [[ -n $holder_pid ]]; then kill "$holder_pid" 2>/dev/null || true; wait "$holder_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM ZOKA_LOG
# No session bus for Qt, and none started for it (tests/CMakeLists.txt says why).
export DBUS_SESSION_BUS_ADDRESS=disabled:
export LOCALAPPDATA=$work/localappdata
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$LOCALAPPDATA" "$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

fail() { echo "FAIL ($case): $*" >&2; exit 1; }

# run FOLDER ARGS...: sets $code, $out, $err, $ms (wall time).
run() {
  local folder=$1; shift
  local start end
  start=$(date +%s%N)
  set +e
  (cd "$folder" && "$exe" "$@" >"$work/out" 2>"$work/err")
  code=$?
  set -e
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
expect() {  # expect CODE STDOUT STDERR
  [[ $code == "$1" ]] || fail "exit code $code, expected $1 (stderr: $err)"
  [[ $out == "$2" ]] || fail "stdout '$out', expected '$2'"
  [[ $err == "$3" ]] || fail "stderr '$err', expected '$3'"
}
settings() {  # settings FILE INSTALL_ROOT
  mkdir -p "$(dirname "$1")"
  printf 'install_root = "%s"\n' "$2" >"$1"
}
hold_lock() {  # hold_lock ROOT: a process that holds the root's lock until the test ends
  coproc HOLDER { exec "$fixture" --hold-lock "$1"; }
  holder_pid=$HOLDER_PID
  local line
  read -r -t 60 line <&"${HOLDER[0]}" || fail "lock holder did not start"
  [[ $line == ready ]] || fail "lock holder said '$line'"
}

already_running="Trình khởi chạy đang mở cho thư mục cài đặt này. Vui lòng sử dụng cửa sổ đang chạy."

case $case in
print_version)
  for args in "--print-launcher-version" "--self-test --print-launcher-version" \
              "--print-launcher-version --self-test --expect-launcher-version 9 --config $work/nowhere/x.toml"; do
    # shellcheck disable=SC2086
    run "$work/run" $args
    expect 0 2 ""
  done
  [[ -z $(find "$work/run" "$LOCALAPPDATA" -mindepth 1) ]] || fail "files were created"
  [[ ! -e $(dirname "$exe")/launcher.toml ]] || fail "a settings file appeared beside the executable"
  ;;
self_test)
  printf 'download_workers = "four"\n' >"$work/broken.toml"
  run "$work/run" --self-test --config "$work/missing.toml"
  expect 0 "" ""
  run "$work/run" --self-test --expect-launcher-version 2 --config "$work/missing.toml"
  expect 0 "" ""
  run "$work/run" --self-test --config "$work/missing.toml" --expect-launcher-version
  expect 1 "" "self-test failed: invalid --expect-launcher-version argument: missing value after --expect-launcher-version"
  run "$work/run" --self-test --expect-launcher-version abc --config "$work/missing.toml"
  expect 1 "" "self-test failed: invalid --expect-launcher-version argument: 'abc' is not a valid u64: invalid digit found in string"
  run "$work/run" --self-test --expect-launcher-version 3 --config "$work/missing.toml"
  expect 1 "" "self-test failed: compiled launcher version (2) does not match expected version (3)"
  run "$work/run" --self-test --config "$work/broken.toml"
  [[ $code == 1 && $err == "self-test failed: settings load failed: TOML deserialize error"* ]] || fail "broken settings: $code $err"
  [[ -z $(find "$work/run" "$LOCALAPPDATA" -mindepth 1) ]] || fail "the self-test created files"
  ;;
lock_held)
  settings "$work/launcher.toml" "$work/install"
  hold_lock "$work/install"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 100
  expect 0 "" "$already_running"
  # Without the smoke option the box is due, but nobody could dismiss it off screen.
  QT_QPA_PLATFORM=offscreen run "$work/run" --config "$work/launcher.toml"
  expect 0 "" "$already_running"
  # Broken settings take no lock: this launcher opens its window beside the running one.
  printf 'channel = [\n' >"$work/broken.toml"
  run "$work/run" --config "$work/broken.toml" --smoke-exit-ms 100
  [[ $code == 0 && $err != *"$already_running"* ]] || fail "broken settings: $code $err"
  # Nor does a handoff: the lock is the handoff thread's to take.
  run "$work/run" --config "$work/launcher.toml" --finish-self-update 0 --smoke-exit-ms 100
  [[ $code == 0 && $err != *"$already_running"* ]] || fail "handoff: $code $err"
  ;;
unusable_root)
  printf 'not a folder' >"$work/file"
  settings "$work/launcher.toml" "$work/file"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 100
  [[ $code == 1 && $out == "" && $err == "failed to acquire single-instance lock: I/O error on"* ]] ||
    fail "$code '$out' '$err'"
  QT_QPA_PLATFORM=offscreen run "$work/run" --config "$work/launcher.toml"
  [[ $code == 1 && $err == "failed to acquire single-instance lock: "* ]] || fail "without smoke: $code '$err'"
  ;;
smoke_cap)
  settings "$work/launcher.toml" "$work/install"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms +25
  [[ $code == 0 && $out == "" ]] || fail "+25: $code '$out' ($err)"
  # The first frame is logged at debug level (the start-up benchmark reads it).
  ZOKA_LOG=launcher_ui=debug run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 2000
  [[ $code == 0 && $err == *"first frame painted since_start_ms="* ]] || fail "first frame: $code '$err'"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 60000
  [[ $code == 0 ]] || fail "60000: exit $code ($err)"
  ((ms >= 4900 && ms < 50000)) || fail "60000: quit after $ms ms, expected about 5000"
  [[ -e $work/install/state/launcher.lock ]] || fail "no lock file in the install root"
  ;;
relative_config)
  # The file is named relative to the folder the launcher starts in, not to the executable.
  settings "$work/a/cfg/launcher.toml" "$work/install-a"
  run "$work/a" --config cfg/launcher.toml --smoke-exit-ms 50
  [[ $code == 0 ]] || fail "start in a: $code $err"
  [[ -e $work/install-a/state/launcher.lock ]] || fail "the settings of a/cfg were not used"
  printf 'channel = [\n' >"$work/a/cfg/launcher.toml"
  run "$work/a" --self-test --config cfg/launcher.toml
  [[ $code == 1 ]] || fail "self-test in a read another file"
  mkdir -p "$work/b"
  run "$work/b" --self-test --config cfg/launcher.toml
  expect 0 "" ""
  ;;
start_threads)
  # A launcher of its own beside which a backup can lie (a link, or a copy across file systems).
  mkdir -p "$work/bin"
  ln "$exe" "$work/bin/zoka-launcher" 2>/dev/null || cp "$exe" "$work/bin/zoka-launcher"
  exe=$work/bin/zoka-launcher backup=$work/bin/zoka-launcher.old
  settings "$work/launcher.toml" "$work/install"
  printf 'channel = [\n' >"$work/broken.toml"
  # An ordinary start removes the backup an earlier self-update left.
  : >"$backup"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 1000
  [[ $code == 0 ]] || fail "ordinary start: $code $err"
  [[ ! -e $backup ]] || fail "an ordinary start left the backup"
  # Broken settings start no thread; the ready marker is written all the same.
  : >"$backup"
  run "$work/run" --config "$work/broken.toml" --smoke-exit-ms 1000 \
    --self-update-ready-marker "$work/marker-broken.json" --self-update-version 3
  [[ $code == 0 ]] || fail "broken settings: $code $err"
  [[ -e $backup ]] || fail "broken settings removed the backup"
  [[ -s $work/marker-broken.json ]] || fail "broken settings wrote no ready marker"
  # Finishing a self-update: the handoff thread takes the free lock and removes the backup.
  run "$work/run" --config "$work/launcher.toml" --finish-self-update 0 --smoke-exit-ms 1000 \
    --self-update-ready-marker "$work/marker.json" --self-update-version 3
  [[ $code == 0 ]] || fail "handoff: $code $err"
  [[ ! -e $backup ]] || fail "the handoff left the backup"
  [[ -s $work/marker.json ]] || fail "the handoff start wrote no ready marker"
  ;;
state_folder)
  # What a write into state left on a full disk goes at the next start, by the start that takes
  # the lock and by the handoff that takes it after a self-update; nothing else there goes.
  settings "$work/launcher.toml" "$work/install"
  mkdir -p "$work/install/state" "$work/elsewhere"
  printf 'partial' >"$work/install/state/.trust_state.json.tmp.4120.0"
  printf 'kept' >"$work/install/state/notes.txt"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 100
  [[ $code == 0 ]] || fail "start: $code $err"
  [[ ! -e $work/install/state/.trust_state.json.tmp.4120.0 ]] || fail "the start left the temporary file"
  [[ $(cat "$work/install/state/notes.txt") == kept ]] || fail "the start removed another file"
  printf 'partial' >"$work/install/state/.active.json.tmp.7.3"
  run "$work/run" --config "$work/launcher.toml" --finish-self-update 0 --smoke-exit-ms 1000
  [[ $code == 0 ]] || fail "handoff: $code $err"
  [[ ! -e $work/install/state/.active.json.tmp.7.3 ]] || fail "the handoff left the temporary file"
  # A link at the lock file or at state, dangling or not, ends the start; nothing is made where
  # it leads.
  rm "$work/install/state/launcher.lock"
  ln -s "$work/elsewhere/launcher.lock" "$work/install/state/launcher.lock"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 100
  expect 1 "" "failed to acquire single-instance lock: path '$work/install/state/launcher.lock' escapes root or crosses a reparse point/symlink"
  mv "$work/install/state" "$work/state-moved"
  ln -s "$work/elsewhere" "$work/install/state"
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 100
  expect 1 "" "failed to acquire single-instance lock: path '$work/install/state' escapes root or crosses a reparse point/symlink"
  [[ -z $(find "$work/elsewhere" -mindepth 1) ]] || fail "files were made where a link leads"
  ;;
no_display)
  # Nobody could see the window or close it: the launcher says so and ends before it takes the
  # install root's lock, whatever the settings.
  no_display="no display to show the launcher window on (DISPLAY and WAYLAND_DISPLAY are empty); start it on a desktop, or name a platform in QT_QPA_PLATFORM"
  settings "$work/launcher.toml" "$work/install"
  printf 'channel = [\n' >"$work/broken.toml"
  for config in "$work/launcher.toml" "$work/broken.toml"; do
    run "$work/run" --config "$config"
    expect 1 "" "$no_display"
  done
  DISPLAY="" WAYLAND_DISPLAY="" run "$work/run" --config "$work/launcher.toml"
  expect 1 "" "$no_display"
  [[ ! -e $work/install ]] || fail "the launcher touched the install root"
  # Asked for off screen: the smoke option, or a platform named in the environment.
  run "$work/run" --config "$work/launcher.toml" --smoke-exit-ms 100
  [[ $code == 0 && $err != *"no display"* ]] || fail "smoke: $code '$err'"
  [[ -e $work/install/state/launcher.lock ]] || fail "the smoke run took no lock"
  rm -rf "$work/install"
  coproc LAUNCHER { QT_QPA_PLATFORM=offscreen exec "$exe" --config "$work/launcher.toml" 2>&1; }
  launcher_pid=$LAUNCHER_PID
  for _ in $(seq 1200); do [[ -e $work/install/state/launcher.lock ]] && break; sleep 0.05; done
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher with QT_QPA_PLATFORM=offscreen ended"
  kill "$launcher_pid"
  wait "$launcher_pid" 2>/dev/null || true
  [[ -e $work/install/state/launcher.lock ]] || fail "the launcher with QT_QPA_PLATFORM=offscreen took no lock"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "PASS ($case)"
