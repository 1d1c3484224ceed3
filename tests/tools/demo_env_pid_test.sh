#!/usr/bin/env bash
# tools/demo-env signals only the processes it started: a pid file whose process has ended is
# taken over, and a pid that another program holds now is never signalled.
set -euo pipefail
demo_env=$1
dir=$(mktemp -d)
sleep 600 &  # outlives the test however slow the machine; killed at its end
other=$!
trap 'kill "$other" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/pids"
fail() { echo "$*"; exit 1; }

# The mirror's file names a pid that another program holds now (another start time); the
# website's file is an old one without a start time.
echo "$other 1" >"$dir/pids/mirror"
echo "$other" >"$dir/pids/site"
"$demo_env" stop-mirror --dir "$dir"
"$demo_env" stop --dir "$dir"
kill -0 "$other" 2>/dev/null || fail "another program was signalled"
[[ ! -e $dir/pids/mirror && ! -e $dir/pids/site ]] || fail "stale pid files were left"

# start-mirror takes a stale file over: it goes on to the build (missing here) instead of refusing.
echo "$other 1" >"$dir/pids/mirror"
if out=$("$demo_env" start-mirror --build "$dir/no-build" --dir "$dir" 2>&1); then fail "started without a build"; fi
[[ $out != *"already running"* ]] || fail "refused over a stale pid file: $out"

# The process a file names, same pid and start time, is running: refused, and stop-mirror stops it.
stat=$(cat "/proc/$other/stat")
read -r -a fields <<<"${stat##*) }"
echo "$other ${fields[19]}" >"$dir/pids/mirror"
if out=$("$demo_env" start-mirror --build "$dir/no-build" --dir "$dir" 2>&1); then fail "started twice"; fi
[[ $out == *"already running"* ]] || fail "a running mirror was not seen: $out"
"$demo_env" stop-mirror --dir "$dir"
wait "$other" 2>/dev/null || true
kill -0 "$other" 2>/dev/null && fail "the recorded process was not stopped"
echo ok
