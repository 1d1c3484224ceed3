# shellcheck shell=bash
# What the development scripts share besides Wine: their usage text and the runtime folder of the
# programs they start. Sourced, never run.

# print_usage FILE [PATTERN]: prints the header comment of the script FILE, from its first line
# that matches the regular expression PATTERN (default: the line after the shebang) to the end of
# the comment, each line without its "# " (further indentation kept, so columns stay aligned).
print_usage() {
  awk -v pattern="${2:-}" '
    !started && NR > 1 && (pattern == "" || $0 ~ pattern) { started = 1 }
    started { if (!/^#/) exit; sub(/^# ?/, ""); print }' "$1"
}

# private_runtime_dir DIR: gives the programs a script starts a runtime folder when the session
# has none (a container, a console login), so that Qt does not warn about it on every start: DIR,
# made private to the user (mode 0700, which Qt requires). A session's own folder is kept: it
# holds the desktop's sockets.
private_runtime_dir() {
  [[ -n ${XDG_RUNTIME_DIR:-} ]] && return 0
  mkdir -p "$1"
  chmod 700 "$1"
  export XDG_RUNTIME_DIR=$1
}
