#!/usr/bin/env bash
# Builds the program and runs it on this X11 desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/src/main/orvane ]; then
  exec env GDK_BACKEND=x11 build/src/main/orvane "$@"
fi
echo "run: build/src/main/orvane was not built" >&2
exit 1
