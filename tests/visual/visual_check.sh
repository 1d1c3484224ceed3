#!/usr/bin/env bash
# The visual check: the real launcher under Xvfb against tools/demo-env, walked through its stages
# by clicking with xdotool at the skin's rectangles times the window's scale. Each stage is saved
# as OUT/NN-stage.png (one folder per screen size) with OUT/index.html; the PNGs are for people to
# look at, among them a magnified crop of the window's chrome (the outline's top and the two
# window controls). The check asserts only robust facts: the window maps at its size, the root
# window shows outside the window's outline, Start under the pointer differs from Start without
# it, and (demo builds) settings reset to their defaults still reach the demo mirror.
#
#   visual_check.sh --launcher EXE --build DIR --probe EXE --out DIR [--sizes "1280x800 1920x1080"]
#                   [--sign-in]
#
# --build is the build folder of tools/demo-env (its tools, development keys and demo CA).
# --sign-in (demo builds, whose website address is the demo's) also presses Start signed out,
# signs in with the demo account, starts the demo game and ends it. Exit 77 when Xvfb or xdotool
# is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
demo_env=$(cd "$here/../.." && pwd)/tools/demo-env
# shellcheck source=screen_helpers.sh
source "$here/screen_helpers.sh"
launcher="" build="" probe="" out="" sizes="1280x800 1920x1080" sign_in=0
while (($#)); do
  case $1 in
    --launcher) launcher=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --probe) probe=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --sizes) sizes=${2:?}; shift 2 ;;
    --sign-in) sign_in=1; shift ;;
    *) echo "visual_check: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $launcher && -n $build && -n $probe && -n $out ]] || { echo "visual_check: missing arguments" >&2; exit 2; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "visual_check: $tool missing, skipped"; exit 77; }
done

readonly title="Lạc Vân — Trình khởi chạy"
failures=0
log() { echo "visual_check: $*" >&2; }
fail() { log "FAIL: $*"; failures=$((failures + 1)); }

xvfb_pid="" launcher_pid="" env_dir=""
cleanup() {
  # Every step may fail (a process already gone, a wait that reports the signal): none of them
  # may keep the next one from stopping what it started.
  { [[ -n $launcher_pid ]] && kill -TERM "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null; } || true
  { [[ -n $env_dir ]] && "$demo_env" stop --dir "$env_dir"; } || true
  { [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; } || true
  return 0
}
trap cleanup EXIT

stop_launcher() {
  [[ -n $launcher_pid ]] || return 0
  kill -TERM "$launcher_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
}

# Starts the launcher on a settings file and waits for its window; sets win_x win_y win_w win_h
# and view (the window and its scale, for the screen helpers).
start_launcher() {
  local config=$1 window shown
  shown=$(logged_lines "$(stage_line '[A-Za-z]*')")
  (
    # shellcheck disable=SC1091
    [[ -f $env_dir/env ]] && source "$env_dir/env" && export ZOKA_CRASH_SERVER
    # The view's debug lines say when each stage shows: what the steps below wait for.
    ZOKA_LOG=info,launcher_ui::view=debug exec "$launcher" --config "$config"
  ) >>"$shots/launcher.log" 2>&1 &
  launcher_pid=$!
  window=$(find_window "$title" 120)
  if [[ -z $window ]]; then
    # Why, for the log: where the launcher waits, and what the display holds.
    log "$size: no launcher window after 120 s; its threads, its children and the windows:"
    why_no_window "$launcher_pid" 2>&1 | tee "$shots/no-window.txt" >&2
    fail "$size: the launcher window did not map (the above is in $shots/no-window.txt)"
    return 1
  fi
  local rect
  rect=$(window_rect "$window") || { fail "$size: the launcher window closed at once"; return 1; }
  read -r win_x win_y win_w win_h <<<"$rect"
  view="$win_x $win_y $win_w $win_h $scale"
  # The first frame shows a stage, then the first event pump ticks.
  wait_until 120 logged_more "$shown" "$(stage_line '[A-Za-z]*')" || fail "$size: the launcher painted no stage"
  sleep 0.5
}

stage_no=0
index_rows=""
shot() {
  local name=$1 file
  stage_no=$((stage_no + 1))
  file=$(stage_shot "$probe" "$shots" "$stage_no" "$name") || fail "$size: cannot grab $name"
  index_rows+=$(index_figure "$size/$file" 640 "$size $file")$'\n'
}

# The window's chrome, three times as large: the design rectangle 380,130 to 940,300 holds the
# foot of both banners, the outline between them, the title plaque and the two window controls.
chrome_shot() {
  local file x y w h
  "$probe" grab "$shots/screen.png" || { fail "$size: cannot grab the chrome"; return; }
  stage_no=$((stage_no + 1))
  file=$(printf '%02d-chrome.png' "$stage_no")
  x=$(awk -v o="$win_x" -v s="$scale" 'BEGIN{printf "%d", o + 380 * s}')
  y=$(awk -v o="$win_y" -v s="$scale" 'BEGIN{printf "%d", o + 130 * s}')
  w=$(awk -v s="$scale" 'BEGIN{printf "%d", 560 * s}')
  h=$(awk -v s="$scale" 'BEGIN{printf "%d", 170 * s}')
  "$probe" crop "$shots/screen.png" "$x" "$y" "$w" "$h" 3 "$shots/$file" || fail "$size: cannot crop the chrome"
  rm -f "$shots/screen.png"
  index_rows+=$(index_figure "$size/$file" 840 "$size $file")$'\n'
}

# Design rectangles of the skin (launcher-ui/src/skin/button_kind.hpp); Start's is start_rect.
readonly settings_button="764 443 112 48"
readonly pause_link="250 640 50 14"  # the first link of the bottom bar's last row

# Waits until FILE exists (at most SECONDS).
wait_for_file() {
  local file=$1 limit=$2
  for _ in $(seq $((limit * 10))); do [[ -e $file ]] && return 0; sleep 0.1; done
  return 1
}

# logged_lines PATTERN: how many lines of the launcher's log match PATTERN (a grep pattern).
logged_lines() {
  local n
  n=$(grep -c -- "$1" "$shots/launcher.log" 2>/dev/null) || true
  echo "${n:-0}"
}
# logged_more BEFORE PATTERN: more than BEFORE lines of the launcher's log match PATTERN.
logged_more() { (($(logged_lines "$2") > $1)); }
# The launcher's line for showing one of the stages NAMES (a grep alternation, as
# 'NotInstalled\|Failed'), logged once as each stage comes.
stage_line() { echo "stage shown stage=\($1\) "; }
# click_until_stage VIEW RECT NAMES: clicks the design rectangle RECT and waits until the launcher
# shows one of the stages NAMES anew, however long a loaded machine takes (two minutes at most);
# 1 when it did not.
click_until_stage() {
  local before
  before=$(logged_lines "$(stage_line "$3")")
  # shellcheck disable=SC2086
  click_design "$1" $2
  wait_until 120 logged_more "$before" "$(stage_line "$3")"
}
# The stages an update check ends in when it reaches the mirror.
readonly checked_stages='NotInstalled\|UpdateAvailable\|ReadyToPlay'

# The game window's button at (x, y) of its own layout.
click_game() {
  local rect gx gy
  rect=$(window_rect "$1") || return 1
  read -r gx gy _ <<<"$rect"
  click_at $((gx + $2)) $((gy + $3))
}

# The account card's stages on the demo website, then the game: the sign-in form, the register
# form, the Google wait (the browser cannot open here: xdg-open is a stub that fails, so nothing
# real opens), signed in with the demo account, and the demo game running and ended twice: with
# exit code 20 (the launcher's update text) and with a crash (the crash report text).
sign_in_and_play() {
  # shellcheck disable=SC1091
  source "$env_dir/env"
  if ! wait_until 30 site_saw "$env_dir" '[A-Z]* /api/launcher/config'; then
    log "$size: the launcher did not ask the demo website for its sign-in methods" >&2
  fi
  sleep 1
  # Start while signed out asks for a sign-in (the status says so until someone signs in).
  # shellcheck disable=SC2086
  click_design "$view" $start_rect
  sleep 1
  move_away "$view"
  shot sign-in-asked

  click_card log "$view" sign-in btn-to-register
  sleep 1
  move_away "$view"
  shot register-form
  click_card log "$view" register btn-to-signin
  sleep 1

  click_card log "$view" sign-in btn-google-signin
  sleep 2
  move_away "$view"
  shot google-waiting
  click_card log "$view" google-wait btn-cancel-google
  sleep 2

  sign_in_with log "$view" "$DEMO_ACCOUNT" "$DEMO_PASSWORD"
  if ! wait_until 60 site_saw "$env_dir" 'POST /api/launcher/signin'; then
    fail "$size: the sign-in form sent nothing to the website"
    return
  fi
  sleep 2
  move_away "$view"
  shot signed-in

  local game round
  for round in update crash; do
    # shellcheck disable=SC2086
    click_design "$view" $start_rect
    game=$(find_window "Mây Ngàn — trò chơi mẫu" 120)
    if [[ -z $game ]]; then
      fail "$size: the demo game did not open"
      return
    fi
    sleep 1
    shot "game-running-$round"
    if [[ $round == update ]]; then
      click_game "$game" 410 208
    else
      click_game "$game" 410 296
    fi
    wait_until 60 window_gone "$game" || fail "$size: the demo game did not end"
    if [[ $round == crash ]]; then
      # The launcher's settle time, then the upload.
      wait_until 60 grep -q '^upload' "$env_dir/logs/crash.log" || fail "$size: the crash server received no report"
    fi
    sleep 2
    move_away "$view"
    shot "game-ended-$round"
  done
}

walk() {
  size=$1
  shots=$out/$size
  rm -rf "$shots"
  mkdir -p "$shots"
  stage_no=0
  scale=$(window_scale "$size")
  start_xvfb "$size" "$shots/xvfb.log" || { log "Xvfb did not start"; exit 1; }

  env_dir=$out/env-$size
  rm -rf "$env_dir"
  # Small and slow enough that the download is caught in the middle, quick enough for the test run.
  # Small chunks: the mirror is stopped in the middle of a download below, and a chunk already
  # sent in full would finish it.
  "$demo_env" start --build "$build" --dir "$env_dir" --speed $((384 * 1024)) --pack-mib 6 --avg-chunk-kib 64 \
    >"$shots/demo-env.log" 2>&1 ||
    { cat "$shots/demo-env.log" >&2; fail "$size: demo-env did not start"; return; }
  # Failed downloads give up at once, so the Failed stage comes quickly.
  printf 'max_chunk_retries = 0\n' >>"$env_dir/launcher.toml"

  # Broken settings, then a reset that fails: a folder stands where the default game folder's
  # lock file goes, so the lock cannot be taken; the card stays with the error, the broken file
  # stays where it is, and the status says why.
  printf 'install_root = 5\n' >"$env_dir/broken.toml"
  start_launcher "$env_dir/broken.toml" || return
  shot broken-settings
  local lock_dir=$LOCALAPPDATA/ZOKA/state/launcher.lock
  mkdir -p "$lock_dir"
  click_card log "$view" broken-settings btn-reset-config
  wait_until 60 grep -q 'resetting the settings failed' "$shots/launcher.log" ||
    fail "$size: the refused reset was not logged"
  [[ -f $env_dir/broken.toml && ! -e $env_dir/broken.toml.broken ]] ||
    fail "$size: the refused reset moved the settings aside"
  sleep 1
  move_away "$view"
  shot broken-settings-reset-failed
  # The reset again, with nothing in its way: ready to check, nothing checked yet. A demo
  # build's defaults reach the demo mirror through the built-in address: Start offers the game.
  rm -rf "$lock_dir"
  click_card log "$view" broken-settings btn-reset-config
  wait_until 60 test -f "$env_dir/broken.toml.broken" || fail "$size: the reset did not move the broken settings aside"
  sleep 1
  move_away "$view"
  shot after-reset
  if [[ -f $build/demo-mirror-port ]]; then
    click_until_stage "$view" "$start_rect" NotInstalled || fail "$size: Start after the reset did not offer the game"
    sleep 1
    move_away "$view"
    shot after-reset-start
    # shellcheck disable=SC2086
    click_design "$view" $start_rect
    wait_for_file "$LOCALAPPDATA/ZOKA/game/client/mayngan-game" 120 ||
      fail "$size: the defaults of a reset did not install the game from the built-in mirror"
  else
    # The built-in address is the real service's: the check's outcome is not this test's.
    # shellcheck disable=SC2086
    click_design "$view" $start_rect
    sleep 4
    move_away "$view"
    shot after-reset-start
  fi
  stop_launcher
  rm -rf "$LOCALAPPDATA/ZOKA"

  # Checking (the mirror holds its answers meanwhile), then NotInstalled.
  local ended_checks not_installed
  ended_checks=$(logged_lines "$(stage_line "$checked_stages\|Failed")")
  not_installed=$(logged_lines "$(stage_line NotInstalled)")
  "$demo_env" hold-mirror --dir "$env_dir"
  start_launcher "$env_dir/launcher.toml" || return
  local size_error
  size_error=$(window_size_check "$scale" "$win_w" "$win_h") || fail "$size: $size_error"
  shot checking
  "$demo_env" release-mirror --dir "$env_dir"
  wait_until 120 logged_more "$ended_checks" "$(stage_line "$checked_stages\|Failed")" || fail "$size: the update check never ended"
  # On a loaded machine the held check can outlast the launcher's connect time-out before the
  # screenshot is taken: Start then checks again, with the mirror answering.
  if ! logged_more "$not_installed" "$(stage_line NotInstalled)"; then
    log "$size: the held check gave up; Start checks again"
    click_until_stage "$view" "$start_rect" NotInstalled || fail "$size: the check never showed NotInstalled"
  fi
  sleep 1
  shot not-installed
  # The root shows outside the outline: the window's corner pixels are outside its shape.
  local corner
  corner=$("$probe" pixel "$shots/$(printf '%02d' "$stage_no")-not-installed.png" "$win_x" "$win_y" || true)
  [[ $corner == "#ffffff" ]] || fail "$size: the window's corner shows $corner, not the root window"
  move_away "$view"
  chrome_shot

  # Start under the pointer against Start without it.
  move_away "$view"
  "$probe" grab "$shots/start-normal.png"
  local sx sy sw sh
  read -r sx sy sw sh <<<"$start_rect"
  # shellcheck disable=SC2046,SC2086
  xdotool mousemove $(design_centre "$view" $start_rect)
  local rx ry rw rh hovered=0
  rx=$(awk -v o="$win_x" -v s="$scale" -v a="$sx" 'BEGIN{printf "%d", o + a * s}')
  ry=$(awk -v o="$win_y" -v s="$scale" -v a="$sy" 'BEGIN{printf "%d", o + a * s}')
  rw=$(awk -v s="$scale" -v a="$sw" 'BEGIN{printf "%d", a * s}')
  rh=$(awk -v s="$scale" -v a="$sh" 'BEGIN{printf "%d", a * s}')
  # The hover is drawn in the launcher's own time: looked for again until it shows.
  for _ in $(seq 60); do
    sleep 0.5
    "$probe" grab "$shots/start-hover.png"
    "$probe" differs "$shots/start-normal.png" "$shots/start-hover.png" "$rx" "$ry" "$rw" "$rh" && { hovered=1; break; }
  done
  ((hovered)) || fail "$size: Start looks the same under the pointer"

  # Updating, mid-download (the speed limit keeps it there), then Paused.
  click_until_stage "$view" "$start_rect" Updating || fail "$size: Start did not start the download"
  sleep 2
  shot updating
  click_until_stage "$view" "$pause_link" Paused || fail "$size: the pause link did not pause the download"
  sleep 1
  shot paused

  # The mirror stops answering while the download is paused, so that nothing it sent before is
  # still on its way (a loaded machine could otherwise finish the download from what the sockets
  # hold): the resumed download waits with its figures where they stood and the speed at 0, then
  # the mirror is gone and the download fails as a network failure. The view logs the failure it
  # shows; a connect time-out that ends the wait first is the same failure.
  local failed_before failure
  failed_before=$(logged_lines "$(stage_line Failed)")
  "$demo_env" hold-mirror --dir "$env_dir"
  click_until_stage "$view" "$start_rect" Updating || fail "$size: Start did not resume the download"
  sleep 2
  shot resumed
  sleep 3
  move_away "$view"
  shot mirror-not-answering
  "$demo_env" stop-mirror --dir "$env_dir"
  if wait_until 120 logged_more "$failed_before" "$(stage_line Failed)"; then
    failure=$(grep -- "$(stage_line Failed)" "$shots/launcher.log" | tail -n1)
    [[ $failure == *"Không thể kết nối tới máy chủ cập nhật"* ]] ||
      fail "$size: the stopped mirror was not reported as a network failure: $failure"
  else
    fail "$size: the download did not fail when the mirror stopped"
  fi
  sleep 1
  shot mirror-stopped-failed

  # ReadyToPlay: the mirror is back; Start checks again (what is left to download, beside the
  # figures the download then goes on from), and Start once more installs.
  "$demo_env" start-mirror --build "$build" --dir "$env_dir" >>"$shots/demo-env.log" 2>&1 || fail "$size: the mirror did not restart"
  click_until_stage "$view" "$start_rect" "$checked_stages" || fail "$size: Start after the failure did not reach the mirror"
  move_away "$view"
  shot checked-after-failure
  click_until_stage "$view" "$start_rect" 'Updating' || fail "$size: Start after the check did not go on with the download"
  move_away "$view"
  shot download-goes-on
  wait_for_file "$env_dir/install/game/client/mayngan-game" 120 || fail "$size: the release was not installed"
  sleep 3
  move_away "$view"
  shot ready-to-play

  # The settings panel opened over ReadyToPlay; the Settings button closes it again.
  # shellcheck disable=SC2086
  click_design "$view" $settings_button
  sleep 1
  move_away "$view"
  shot settings-panel
  # shellcheck disable=SC2086
  click_design "$view" $settings_button
  sleep 1

  ((sign_in)) && sign_in_and_play

  stop_launcher
  "$demo_env" stop --dir "$env_dir"
  # The release and the install are kept only when something failed.
  ((failures)) || rm -rf "$env_dir"
  env_dir=""
  kill -TERM "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

mkdir -p "$out/home/runtime" "$out/home/bin"
chmod 700 "$out/home/runtime"
# Links and the Google sign-in open the browser through xdg-open: here it only fails.
printf '#!/bin/sh\nexit 3\n' >"$out/home/bin/xdg-open"
chmod 755 "$out/home/bin/xdg-open"
export PATH=$out/home/bin:$PATH
# The launcher's per-user files stay inside the output folder.
export XDG_RUNTIME_DIR=$out/home/runtime XDG_CONFIG_HOME=$out/home/config LOCALAPPDATA=$out/home/localappdata
export LSAN_OPTIONS=suppressions=$here/../ui/lsan_x11.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}
no_session_bus
for size in $sizes; do walk "$size"; done

{
  echo '<!doctype html><meta charset="utf-8"><title>Visual check</title>'
  echo '<style>body{font-family:sans-serif;background:#333;color:#eee} figure{display:inline-block;margin:8px}</style>'
  echo "<h1>Visual check</h1>"
  printf '%s' "$index_rows"
} >"$out/index.html"

if ((failures)); then
  echo "visual_check: $failures failure(s); screenshots in $out" >&2
  exit 1
fi
echo "visual_check: ok; screenshots in $out/index.html"
