#!/usr/bin/env bash
# Key-to-repaint latency of the text fields on the offscreen platform (see bench/typing_bench.cpp).
# Goal: p99 <= 4 ms, flat as the text grows.
# Usage: bench/typing.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
if [[ ! -f build/release/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
cmake --build --preset release --target typing_bench >/dev/null
QT_QPA_PLATFORM=offscreen build/release/bench/typing_bench
