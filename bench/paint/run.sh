#!/bin/sh
# Both browsers, one after the other: bench/paint/run.sh [build dir] [paint_bench options...]
# WebKitGTK runs on a private Xvfb (xvfb-run -a picks a free display).
build=${1:-build}
[ $# -gt 0 ] && shift
bench="$build/bench/paint/paint_bench"
[ -x "$bench" ] || { echo "no $bench: build the paint_bench target first" >&2; exit 2; }
status=0
echo "machine: $(nproc) cores, $(uptime)"
"$bench" --browser chromium "$@" || status=1
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$bench" --browser webkit "$@" || status=1
exit $status
