#!/usr/bin/env bash
# Settings meant for tests and the demo (an extra or local certificate authority, another sign-in
# endpoint) are refused at configure time by any build that does not declare itself a development
# build, whatever its build type or generator. Each case stops before a compiler is looked for.
set -euo pipefail
cmake=$1
source_dir=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf -- '-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n' >"$dir/extra-ca.pem"

refused() {
  local name=$1; shift
  local build="$dir/build-$RANDOM"
  if "$cmake" -S "$source_dir" -B "$build" "$@" >"$dir/out" 2>&1; then
    echo "$name: configured, expected a refusal"; cat "$dir/out"; exit 1
  fi
  grep -q "are for development builds only" "$dir/out" || { echo "$name: refused for another reason"; cat "$dir/out"; exit 1; }
  rm -rf "$build"
}

refused "release in lower case" -G Ninja -DCMAKE_BUILD_TYPE=release -DZOKA_LOCAL_CA=ON
refused "RelWithDebInfo demo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOKA_DEMO=ON
refused "MinSizeRel extra CA" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel "-DZOKA_EXTRA_CA_FILE=$dir/extra-ca.pem"
refused "multi-config endpoint" -G "Ninja Multi-Config" -DZOKA_GOOGLE_AUTH_ENDPOINT=https://127.0.0.1:1/o/oauth2/v2/auth
refused "Debug without the option" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOKA_LOCAL_CA=ON -DZOKA_DEVELOPMENT_BUILD=OFF
echo ok
