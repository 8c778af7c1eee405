#!/usr/bin/env bash
# Builds and runs every test: the native suite (unit, process, integration,
# browser and desktop tests) and the Windows suite (mingw-w64 build under wine).
# The native build treats compiler warnings as errors.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

jobs=${ORVANE_JOBS:-$(nproc)}
# Compiler-cache entries keyed on paths relative to the checkout, so a fresh
# clone elsewhere reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
failed=0

echo "== native build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1
echo "== native tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || failed=1

echo "== windows build (mingw-w64)"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build build-win -j "$jobs" || exit 1
echo "== windows tests (wine)"
ctest --test-dir build-win --output-on-failure -j 4 --timeout 600 || failed=1

exit $failed
