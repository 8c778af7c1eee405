#!/usr/bin/env bash
# Builds the native suite with AddressSanitizer + UndefinedBehaviorSanitizer in
# build-asan/ and runs it. Any report fails the test that caused it: a memory
# fault or undefined behaviour aborts at once, and a leak makes the process end
# with LeakSanitizer's code, so a program that leaves without its destructors
# or leaks on the way out fails too.
#   scripts/sanitize.sh [ctest arguments...]   e.g. -R Program
# ORVANE_JOBS sets the parallel jobs (default 4). The instrumented programs run
# several times slower, so every ctest time limit is four times its usual.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

jobs=${ORVANE_JOBS:-4}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

echo "== sanitizer build (build-asan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DORVANE_TEST_TIMEOUT_SCALE=4 >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1

# Leaks inside the desktop libraries (GTK, GLib, fontconfig, WebKitGTK) are
# theirs, kept for the process's life by design; ours are reported.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
# A small quarantine: the tests that watch a process's memory stay flat while
# pictures of 4 MB come and go, and a default quarantine (256 MB of freed
# pictures held back) would read as growth.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_init_order=1:quarantine_size_mb=32"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== sanitizer tests"
start=$(date +%s)
ctest --test-dir build-asan --output-on-failure -j "$jobs" "$@"
code=$?
echo "== sanitizer tests took $(( $(date +%s) - start )) s"
exit $code
