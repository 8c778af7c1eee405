#!/usr/bin/env bash
# Installs every Debian and npm package the build, the program and all tests need.
# Idempotent: a second run only checks. Needs root (or sudo) on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  nlohmann-json3-dev libboost-dev libbrotli-dev brotli
  # window shell (Linux): GTK3 + WebKitGTK, H.264 for WebCodecs, X11 hot keys
  libgtk-3-dev libwebkit2gtk-4.1-dev gstreamer1.0-libav libxcb1-dev libxcb-xkb-dev libx11-dev
  # hot-key tests: presses through the XTest extension
  libxtst-dev
  # a font with Chinese glyphs for the pages' texts
  fonts-wqy-microhei
  # tests and benchmarks (x264 makes the H.264 stream of the phone page test)
  x264
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # tools the program drives (Linux stand-ins), and real peers for tests
  curl libarchive-tools coreutils python3 python3-grpcio python3-grpc-tools python3-protobuf nghttp2-server
  # desktop tests
  xvfb xauth xdotool xcompmgr trayer x11-utils imagemagick
  # browser tests; the pages in WebKitGTK from a small python script
  chromium python3-gi python3-gi-cairo gir1.2-webkit2-4.1
  # Windows cross build and its tests
  g++-mingw-w64-x86-64-posix wine64 wine
  # home-screen app build
  aapt libsmali-java zipalign apksigner android-framework-res default-jdk-headless unzip zip enjarify
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# Browser-test driver (uses Debian's chromium; never downloads a browser).
if [ -f tests/e2e/package.json ] && [ ! -d tests/e2e/node_modules/playwright-core ]; then
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
echo "install-deps: ready"
