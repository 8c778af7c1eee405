#!/bin/sh
# Checks that the programs cmake/wine.sh starts run with the address space
# unrandomised (ADDR_NO_RANDOMIZE, 0x0040000); skipped where this machine
# refuses the setting. A stand-in for wine reports the setting it was given.
setarch "$(uname -m)" -R true 2>/dev/null || exit 77
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '#!/bin/sh\ncat /proc/self/personality\n' >"$dir/wine"
chmod +x "$dir/wine"
p=$(PATH="$dir:$PATH" "$(dirname "$0")/wine.sh") || exit 1
echo "personality of what wine.sh starts: $p"
[ $((0x$p & 0x0040000)) -ne 0 ]
