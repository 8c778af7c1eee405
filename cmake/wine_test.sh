#!/bin/sh
# Runs one Windows test program under wine with its output in a file, passed
# on once the program has ended. A window-making test starts wine's desktop
# process, which inherits the test's output and lives on while any other wine
# process runs; on ctest's pipe it would keep the finished test "running".
out=$(mktemp) || exit 1
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
