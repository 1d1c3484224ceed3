# shellcheck shell=bash
# Screen helpers of the launcher's screen checks (tests/visual/visual_check.sh on Linux,
# scripts/windows-launcher-check under Wine): Xvfb, window lookup, clicks in the skin's design
# space, the account card's points, screenshots. Sourced, never run. No function reads the
# caller's variables: each takes what differs as arguments.
#
# VIEW is "X Y W H SCALE": the launcher window's rectangle on the screen and its scale (design
# pixels of the 1024 x 768 skin times SCALE are screen pixels).

screen_helpers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Design rectangle of Start in the skin (launcher-ui/src/skin/button_kind.hpp).
# shellcheck disable=SC2034
readonly start_rect="729 561 132 132"

# no_session_bus: the programs started from here on connect to no D-Bus session bus. Without
# DBUS_SESSION_BUS_ADDRESS, libdbus starts a bus of its own as a Qt program starts: it forks from
# Qt's D-Bus thread, and under AddressSanitizer the child can hang before its exec (on an
# allocator lock another thread held at the fork), the program waiting on it without a window. An
# address of a transport libdbus does not know fails at once, with no fork.
no_session_bus() { export DBUS_SESSION_BUS_ADDRESS=disabled:; }

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; 1 when SECONDS pass first.
wait_until() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# site_saw ENV_DIR PATTERN: the fake website of the demo-env in ENV_DIR logged a request matching
# PATTERN ("METHOD /path", a grep pattern).
site_saw() { grep -q "^request $2" "$1/logs/site.log"; }

# start_xvfb SIZE LOG: starts Xvfb (SIZE "WxH", a white root so that what lies outside a window's
# outline is plain to see) on a free display, its output in LOG; sets xvfb_pid and exports
# DISPLAY. 1 when no display came up.
start_xvfb() {
  local geometry=$1 log=$2 n
  for _ in $(seq 20); do
    n=$((100 + RANDOM % 800))
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 "${geometry}x24" -wr -nolisten tcp >"$log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 600); do
      xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    # One that never answered is not left behind.
    { kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; } || true
    xvfb_pid=""
  done
  return 1
}

# window_scale SIZE: prints the launcher's scale on a screen of SIZE "WxH" (its window fits the
# screen less a margin, between 0.5 and 1).
window_scale() {
  awk -v w="${1%x*}" -v h="${1#*x}" 'BEGIN{f=(w-32)/1024; g=(h-56)/768; if(g<f)f=g; if(f<0.5)f=0.5; if(f>1)f=1; print f}'
}

# window_size_check SCALE W H: succeeds when a W x H window is the skin's size at SCALE (give or
# take a pixel); else prints "window WxH, expected WxH" and returns 1.
window_size_check() {
  local scale=$1 w=$2 h=$3 want_w want_h
  want_w=$(awk -v s="$scale" 'BEGIN{printf "%d", 1024 * s + 0.5}')
  want_h=$(awk -v s="$scale" 'BEGIN{printf "%d", 768 * s + 0.5}')
  ((w >= want_w - 1 && w <= want_w + 1 && h >= want_h - 1 && h <= want_h + 1)) && return 0
  echo "window ${w}x${h}, expected ${want_w}x${want_h}"
  return 1
}

# find_window TITLE SECONDS: prints the id of a visible window named TITLE (a whole-name pattern),
# waiting at most SECONDS for it to map; prints nothing when none did.
find_window() { timeout "$2" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true; }

# window_list: prints every window of $DISPLAY, mapped or not, with its name and geometry (the
# tree xwininfo shows; xdotool's list of named windows without it).
window_list() {
  if command -v xwininfo >/dev/null; then
    xwininfo -root -tree 2>&1 || true
  else
    local id
    for id in $(xdotool search --name '' 2>/dev/null); do echo "$id $(xdotool getwindowname "$id" 2>/dev/null)"; done
  fi
}

# thread_stacks PID: prints where each thread of process PID is (gdb's backtraces; without gdb,
# each thread's name, state and kernel wait channel).
thread_stacks() {
  if command -v gdb >/dev/null; then
    # Without gdb's own lines about loading the program (thread library, missing sources).
    timeout 120 gdb -nx -batch -p "$1" -ex 'set pagination off' -ex 'thread apply all bt' 2>&1 |
      grep -v '^\[New LWP\|^\[Thread debugging\|^Using host libthread_db\|^\[Inferior\|No such file or directory\.$' ||
      true
  else
    local task
    for task in /proc/"$1"/task/*; do
      echo "thread ${task##*/} $(cat "$task/comm" 2>/dev/null) $(awk '{print $3}' "$task/stat" 2>/dev/null)" \
        "$(cat "$task/wchan" 2>/dev/null)"
    done
  fi
}

# why_no_window PID: prints what a program that mapped no window is doing: its threads' stacks,
# its child processes with theirs (one stuck between its fork and its exec keeps the program
# waiting), and the windows of $DISPLAY.
why_no_window() {
  local pid=$1 child
  echo "== process $pid: $(ps -o stat=,wchan=,args= -p "$pid" 2>/dev/null || echo 'no longer running')"
  thread_stacks "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
    echo "== its child $child: $(ps -o stat=,wchan=,args= -p "$child" 2>/dev/null || echo 'no longer running')"
    thread_stacks "$child"
  done
  echo "== the windows of display $DISPLAY"
  window_list
}

# window_rect WINDOW: prints "X Y W H", the window's rectangle on the screen; 1 when the window
# is gone.
window_rect() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) || return 1
  awk -F= '{ v[$1] = $2 } END { print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"] }' <<<"$geometry"
}

# window_gone WINDOW: the window no longer exists.
window_gone() { ! xdotool getwindowname "$1" >/dev/null 2>&1; }

# click_at X Y: moves the pointer to the screen point (X, Y) and clicks the left button there.
click_at() { xdotool mousemove "$1" "$2"; sleep 0.3; xdotool click 1; }

# design_point VIEW X Y: prints "x y", the screen point of the design point (X, Y).
design_point() {
  local wx wy s
  read -r wx wy _ _ s <<<"$1"
  echo "$(awk -v o="$wx" -v s="$s" -v a="$2" 'BEGIN{printf "%d", o + a * s}')" \
    "$(awk -v o="$wy" -v s="$s" -v a="$3" 'BEGIN{printf "%d", o + a * s}')"
}

# design_centre VIEW X Y W H: prints "x y", the screen point of the design rectangle's centre.
design_centre() {
  local wx wy s
  read -r wx wy _ _ s <<<"$1"
  echo "$(awk -v o="$wx" -v s="$s" -v a="$2" -v b="$4" 'BEGIN{printf "%d", o + (a + b / 2) * s}')" \
    "$(awk -v o="$wy" -v s="$s" -v a="$3" -v b="$5" 'BEGIN{printf "%d", o + (a + b / 2) * s}')"
}

# click_design VIEW X Y W H: clicks the centre of the design rectangle (X, Y, W, H).
click_design() {
  local x y
  read -r x y <<<"$(design_centre "$@")"
  click_at "$x" "$y"
}

# click_point VIEW X Y: clicks the design point (X, Y).
click_point() {
  local x y
  read -r x y <<<"$(design_point "$@")"
  click_at "$x" "$y"
}

# move_away VIEW: moves the pointer onto the window's bottom edge, off every control, and lets
# the hover fade.
move_away() {
  local wx wy ww wh
  read -r wx wy ww wh _ <<<"$1"
  xdotool mousemove "$((wx + ww / 2))" "$((wy + wh - 2))"
  sleep 0.5
}

# card_point STATE ID: prints "x y", the design point of the account card's element ID in STATE
# (tests/visual/card_points, checked against the card's layout by the ui_qt tests); 1 when the
# file has none.
card_point() {
  awk -v s="$1" -v i="$2" '$1 == s && $2 == i { print $3, $4; found = 1; exit } END { exit !found }' \
    "$screen_helpers_dir/card_points"
}

# click_card LOG VIEW STATE ID: clicks the account card's element ID in STATE. A point missing
# from card_points is a mistake in the check: reported through the function LOG, exit 2.
click_card() {
  local log=$1 view=$2 point
  point=$(card_point "$3" "$4") || { "$log" "no point for $3 $4 in tests/visual/card_points"; exit 2; }
  # shellcheck disable=SC2086
  click_point "$view" $point
}

# type_text TEXT: types TEXT into the focused widget, a key every 40 ms.
type_text() { xdotool type --delay 40 "$1"; }

# sign_in_with LOG VIEW ACCOUNT PASSWORD: fills the sign-in card's form and sends it (Return).
sign_in_with() {
  click_card "$1" "$2" sign-in field-account
  type_text "$3"
  xdotool key Tab
  type_text "$4"
  xdotool key Return
}

# stage_shot PROBE DIR NUMBER NAME: grabs the screen into DIR/NN-NAME.png with the visual_probe
# PROBE and prints that file's name; 1 when the grab failed (the name is printed all the same).
stage_shot() {
  local file
  file=$(printf '%02d-%s.png' "$3" "$4")
  echo "$file"
  "$1" grab "$2/$file" >&2
}

# index_figure SRC WIDTH CAPTION: prints the index page's line that shows the image SRC.
index_figure() { echo "<figure><img src=\"$1\" width=\"$2\"><figcaption>$3</figcaption></figure>"; }
