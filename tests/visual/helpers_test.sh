#!/usr/bin/env bash
# The shell helpers the screen checks and the Wine scripts share, with xdotool, wine and
# wineserver replaced by stand-ins that record their calls: where the clicks land, what a missing
# card point does, how the Wine prefix is made (once, and never marked made after wineboot
# failed), and what install-deps does to a `wine` command already there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$dir/bin"
calls=$dir/calls
cat >"$dir/bin/xdotool" <<EOF
#!/bin/sh
echo "xdotool \$*" >>"$calls"
EOF
cat >"$dir/wine" <<EOF
#!/bin/sh
echo "wine \$* WINEPREFIX=\$WINEPREFIX WINEDEBUG=\$WINEDEBUG WINEDLLOVERRIDES=\$WINEDLLOVERRIDES" >>"$calls"
mkdir -p "\$WINEPREFIX/drive_c"
echo "wineboot says hello"
exit "\${STUB_WINE_RC:-0}"
EOF
cat >"$dir/wineserver" <<EOF
#!/bin/sh
echo "wineserver \$*" >>"$calls"
EOF
cat >"$dir/bin/Xvfb" <<EOF
#!/bin/sh
echo "Xvfb \$*" >>"$calls"
exec sleep 30
EOF
chmod 755 "$dir/bin/xdotool" "$dir/bin/Xvfb" "$dir/wine" "$dir/wineserver"
export PATH=$dir/bin:$PATH

# shellcheck source=screen_helpers.sh
source "$root/tests/visual/screen_helpers.sh"
# shellcheck source=../../scripts/lib/wine-prefix.sh
source "$root/scripts/lib/wine-prefix.sh"
log() { echo "check: $*" >&2; }
# The callers' read-only names must not clash with the helpers' own.
# shellcheck disable=SC2034
readonly size=1x1 title=x game_title=x settings_button=x pause_link=x

# Xvfb on a free display at the given size, its output in the given file.
: >"$calls"
xvfb_pid=""
out=$(start_xvfb 1280x800 "$dir/xvfb.log" 2>&1; echo "pid=$xvfb_pid display=$DISPLAY")
xvfb_pid=${out##*pid=} xvfb_pid=${xvfb_pid%% *}
kill "$xvfb_pid" 2>/dev/null || fail "no Xvfb left running: $out"
[[ $out =~ ^pid=[0-9]+\ display=:[0-9]+$ ]] || fail "start_xvfb said '$out'"
grep -Eq '^Xvfb :[0-9]+ -screen 0 1280x800x24 -wr -nolisten tcp$' "$calls" || fail "Xvfb started as: $(cat "$calls")"

# Clicks in design space land on the window's scaled point (VIEW "X Y W H SCALE").
while read -r what view args want; do
  : >"$calls"
  [[ $args == - ]] && args=""
  # shellcheck disable=SC2086
  "$what" "${view//,/ }" ${args//,/ }
  got=$(grep mousemove "$calls" | sed 's/^xdotool mousemove //')
  [[ $got == "${want//,/ }" ]] || fail "$what ($view) $args: pointer at '$got', expected '${want//,/ }'"
  [[ $what == move_away ]] || grep -q '^xdotool click 1$' "$calls" || fail "$what ($view) $args: no click"
done <<'CASES'
click_design 100,50,800,600,0.5 729,561,132,132 497,363
click_design 0,0,1024,768,1 764,443,112,48      820,467
click_point  16,28,992,744,0.96875 350,355      355,371
move_away    16,28,992,744,0.96875 -            512,770
CASES

# A missing card point ends the check with 2 through the caller's log, and clicks nothing.
: >"$calls"
rc=0
out=$( (click_card log "0 0 1024 768 1" sign-in no-such-element) 2>&1) || rc=$?
((rc == 2)) || fail "a missing card point ended with $rc"
[[ $out == "check: no point for sign-in no-such-element in tests/visual/card_points" ]] ||
  fail "a missing card point reported '$out'"
[[ ! -s $calls ]] || fail "a missing card point still clicked: $(cat "$calls")"

# The window's size against the skin's size at a scale, give or take a pixel.
while read -r scale w h ok; do
  rc=0
  msg=$(window_size_check "$scale" "$w" "$h") || rc=$?
  if [[ $ok == yes ]]; then
    ((rc == 0)) || fail "$w x $h at $scale refused: $msg"
  else
    [[ $rc == 1 && $msg == "window ${w}x${h}, expected $ok" ]] || fail "$w x $h at $scale: $rc '$msg'"
  fi
done <<'CASES'
1 1024 768 yes
0.96875 993 744 yes
0.96875 991 745 yes
0.96875 990 744 992x744
1 1024 770 1024x768
CASES
[[ $(window_scale 1280x800) == 0.96875 && $(window_scale 1920x1080) == 1 && $(window_scale 600x400) == 0.5 ]] ||
  fail "window scales $(window_scale 1280x800) $(window_scale 1920x1080) $(window_scale 600x400)"

# wineboot fails: the caller learns it with wineboot's output, and the prefix is not marked made.
prefix=$dir/prefix
: >"$calls"
rc=0
out=$(STUB_WINE_RC=3 wine_prefix_ready log "$dir/wine" "$dir/wineserver" "$prefix" "$dir/boot.log" 2>&1) || rc=$?
((rc == 1)) || fail "a failed wineboot returned $rc"
[[ $out == *"wineboot says hello"* && $out == *"wineboot --init failed (exit 3)"* ]] ||
  fail "a failed wineboot reported '$out'"
[[ ! -e $prefix/.initialised ]] || fail "a failed wineboot marked the prefix made"

# The next run starts the half-made prefix anew, waits for the server, and marks it made.
touch "$prefix/leftover"
: >"$calls"
wine_prefix_ready log "$dir/wine" "$dir/wineserver" "$prefix" "$dir/boot.log" 2>/dev/null ||
  fail "wine_prefix_ready failed: $(cat "$dir/boot.log")"
[[ -f $prefix/.initialised && ! -e $prefix/leftover ]] || fail "the prefix was not made anew"
[[ $(cat "$calls") == "wine wineboot --init WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml="$'\n'"wineserver -w" ]] ||
  fail "made the prefix with: $(cat "$calls")"
[[ $WINEPREFIX == "$prefix" && $WINEDEBUG == -all && $WINEDLLOVERRIDES == "mscoree,mshtml=" ]] ||
  fail "the Wine variables were not exported"

# A made prefix is used as it is.
: >"$calls"
out=$(wine_prefix_ready log "$dir/wine" "$dir/wineserver" "$prefix" "$dir/boot.log" 2>&1)
[[ ! -s $calls && -z $out ]] || fail "a made prefix was made again: $(cat "$calls") $out"
# The `wine` command for running a program by hand: the loader is started by its own path (by any
# other name it looks for companions that do not exist). What an earlier run made and a dangling
# link are replaced; someone else's wine is kept. Only the few tools the step uses are on the PATH,
# so that no real wine is found.
mkdir -p "$dir/tools" "$dir/other"
for tool in cat sed readlink mktemp install mv rm; do ln -s "$(command -v "$tool")" "$dir/tools/$tool"; done
loader=$dir/wine64
printf '#!/bin/sh\necho "$0 $*"\n' >"$loader"
printf '#!/bin/sh\necho theirs\n' >"$dir/other/wine"
chmod 755 "$loader" "$dir/other/wine"
dest=$dir/wine-command
ours=$(printf '#!/bin/sh\n%s\nexec "%s" "$@"\n' "$wine_command_mark" "$loader")
while read -r before path after; do
  rm -f "$dest"
  case $before in
    old-link) ln -s "$loader" "$dest" ;;
    dangling) ln -s "$dir/no-such-wine" "$dest" ;;
    theirs) cp "$dir/other/wine" "$dest" ;;
    their-link) ln -s "$dir/other/wine" "$dest" ;;
    stale) printf '#!/bin/sh\n%s\nexec /old/wine64 "$@"\n' "$wine_command_mark" >"$dest" ;;
    ours) printf '%s\n' "$ours" >"$dest" ;;
  esac
  search=$dir/tools
  [[ $path == other-wine ]] && search+=:$dir/other
  rc=0
  out=$(PATH=$search wine_command_install log "$loader" "$dest" 2>&1) || rc=$?
  ((rc == 0)) || fail "$before: ended with $rc: $out"
  case $after in
    made)
      [[ ! -L $dest && $(cat "$dest") == "$ours" && $out == "check: made $dest, a wine command that runs $loader" ]] ||
        fail "$before: not made ('$out'): $(ls -l "$dest"; cat "$dest")"
      [[ $("$dest" x.exe --flag) == "$loader x.exe --flag" ]] || fail "$before: the loader ran as $("$dest" x.exe --flag)" ;;
    kept)
      [[ -z $out ]] || fail "$before: said '$out'"
      case $before in
        none) [[ ! -e $dest ]] || fail "made a wine beside someone else's" ;;
        ours) [[ $(cat "$dest") == "$ours" ]] || fail "ours was changed" ;;
        their-link) [[ $(readlink "$dest") == "$dir/other/wine" ]] || fail "their link was replaced" ;;
        *) [[ $("$dest") == theirs ]] || fail "$before: someone else's wine was replaced" ;;
      esac ;;
  esac
done <<'CASES'
none       no-wine    made
none       other-wine kept
old-link   no-wine    made
old-link   other-wine made
dangling   no-wine    made
stale      no-wine    made
ours       no-wine    kept
theirs     no-wine    kept
their-link no-wine    kept
CASES
echo ok
