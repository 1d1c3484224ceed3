# shellcheck shell=bash
# Wine for the scripts that run Windows programs (windows-tests, windows-launcher-check, demo) and
# the `wine` command that install-deps adds for running one by hand. Sourced, never run.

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

# The first line after the shebang of the `wine` command that wine_command_install writes: what
# carries it is ours to rewrite.
wine_command_mark="# Made by the zoka launcher's scripts/install-deps: runs Wine's loader by its own path."

# wine_command_install LOG LOADER DEST [SUDO]: makes DEST a `wine` command that runs Wine's
# LOADER, so that `wine program.exe` works by hand. A script and not a link: the loader starts its
# companion programs by the name it was called by, and called as `wine` it looks for a `wine`
# beside itself that Debian's wine64 does not ship ("could not exec the wine loader").
# What earlier runs made (a link to LOADER, or a script with the mark) and a dangling link are
# replaced; any other DEST, or another `wine` on the PATH when DEST is missing, is someone else's
# and kept. SUDO is the command that writes where the user may not ("" for none). Says only what
# it changed, through the caller's log function LOG.
wine_command_install() {
  local log=$1 loader=$2 dest=$3 sudo=${4:-} text tmp
  text=$(printf '#!/bin/sh\n%s\nexec "%s" "$@"\n' "$wine_command_mark" "$loader")
  if [[ -L $dest ]]; then
    [[ $(readlink "$dest") == "$loader" || ! -e $dest ]] || return 0
  elif [[ -e $dest ]]; then
    [[ $(sed -n 2p "$dest" 2>/dev/null) == "$wine_command_mark" ]] || return 0
    [[ $(cat "$dest") == "$text" ]] && return 0
  elif command -v wine >/dev/null 2>&1; then
    return 0
  fi
  tmp=$(mktemp)
  printf '%s\n' "$text" >"$tmp"
  # Renamed over DEST, so that a link there is replaced rather than followed.
  if ! $sudo install -m 0755 "$tmp" "$dest.new" || ! $sudo mv -f "$dest.new" "$dest"; then
    rm -f "$tmp"
    return 1
  fi
  rm -f "$tmp"
  "$log" "made $dest, a wine command that runs $loader"
}
