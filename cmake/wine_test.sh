#!/bin/sh
# Runs one Windows test program under wine with its output in a file, passed
# on as it grows. Every process wine starts keeps its starter's standard
# error, and wine's desktop process (started by a window-making test) lives on
# while any other wine process runs: on ctest's pipe it would keep the finished
# test "running". tail holds ctest's pipe instead and ends with the program,
# so a test stopped at its time limit still shows how far it got.
out=$(mktemp) || exit 1
"$(dirname "$0")/wine.sh" "$@" </dev/null >"$out" 2>&1 &
pid=$!
tail -s 0.2 --pid=$pid -n +1 -f "$out" &
reader=$!
wait $pid
rc=$?
wait $reader
# A program that ends before it prints anything (with WINEDEBUG=-all wine
# reports a failed load silently) leaves at least its exit code.
[ $rc -ne 0 ] && echo "wine_test.sh: wine $* ended with $rc" >&2
rm -f "$out"
exit $rc
