#!/usr/bin/env bash
# Builds and runs every test in three stages: the native suite (unit, process,
# integration, browser and desktop tests), the Windows suite (mingw-w64 build
# under wine) and the native suite under ASan + UBSan (scripts/sanitize.sh).
# The native build treats compiler warnings as errors. Every stage runs even
# when an earlier one failed; the command fails if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

jobs=${ORVANE_JOBS:-$(nproc)}
# Compiler-cache entries keyed on paths relative to the checkout, so a fresh
# clone elsewhere reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
summary=()
failed=0

# stage NAME COMMAND...: runs one stage and notes its result and time.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== stage: $name"
  if "$@"; then
    summary+=("$(printf '%-10s passed  %4d s' "$name" $((SECONDS - start)))")
  else
    summary+=("$(printf '%-10s FAILED  %4d s' "$name" $((SECONDS - start)))")
    failed=1
  fi
}

native() {
  echo "== native build"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null || return 1
  cmake --build build -j "$jobs" || return 1
  echo "== native tests"
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
}

windows() {
  echo "== windows build (mingw-w64)"
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=OFF >/dev/null || return 1
  cmake --build build-win -j "$jobs" || return 1
  echo "== windows tests (wine)"
  ctest --test-dir build-win --output-on-failure -j 4 --timeout 600
}

sanitizer() {
  ORVANE_JOBS=$jobs bash scripts/sanitize.sh
}

stage native native
stage windows windows
stage sanitizer sanitizer

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $failed
