# shellcheck shell=bash
# Wine for the scripts that run Windows programs (windows-tests, windows-launcher-check, demo).
# Sourced, never run.

# wine_find: sets wine and wineserver to Wine's loader and server (Debian installs them outside
# PATH); 1 when either is missing.
wine_find() {
  wine=$(command -v wine64 || true)
  [[ -n $wine ]] || wine=/usr/lib/wine/wine64
  wineserver=$(command -v wineserver || true)
  [[ -n $wineserver ]] || wineserver=/usr/lib/wine/wineserver
  [[ -x $wine && -x $wineserver ]]
}

# wine_prefix_ready LOG WINE WINESERVER PREFIX WINEBOOT_LOG: exports WINEPREFIX=PREFIX, WINEDEBUG
# and WINEDLLOVERRIDES, and creates the prefix the first time (its .initialised marker says it
# is complete), waiting until its wineserver has finished. A prefix of our own: the user's ~/.wine
# is never touched. Mono and Gecko are not needed, so their install prompts are skipped. LOG is
# the caller's log function; wineboot's output goes to WINEBOOT_LOG, and to stderr when it fails
# (then 1).
wine_prefix_ready() {
  local log=$1 wine=$2 wineserver=$3 prefix=$4 boot_log=$5 rc=0
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f $WINEPREFIX/.initialised ]] && return 0
  "$log" "creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init >"$boot_log" 2>&1 || rc=$?
  if ((rc != 0)); then
    cat "$boot_log" >&2
    "$log" "wineboot --init failed (exit $rc) creating $WINEPREFIX; its output is above and in $boot_log"
    return 1
  fi
  "$wineserver" -w || rc=$?
  if ((rc != 0)); then
    "$log" "the wineserver of $WINEPREFIX ended with exit $rc after wineboot (see $boot_log)"
    return 1
  fi
  touch "$WINEPREFIX/.initialised"
}
