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

# Windows cross build: Debian has no mingw build of Brotli's decoder, so the
# cross build compiles it from Debian's brotli source package (the decoder's C
# files only). Fetched once through apt with a private list of source indexes,
# leaving the machine's apt configuration as it is.
BROTLI_SRC=${ORVANE_BROTLI_SOURCE:-/usr/local/src/orvane-brotli}
if [ ! -f "$BROTLI_SRC/c/include/brotli/decode.h" ]; then
  echo "install-deps: fetching the brotli source package into $BROTLI_SRC"
  work=$(mktemp -d)
  mkdir -p "$work/parts" "$work/lists/partial" "$work/get"
  # The main archive's entries only: the security archive serves no sources here.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk -v RS= -v ORS='\n\n' '!/security/' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types:.*/Types: deb-src/' >"$work/parts/src.sources"
  else
    grep -h '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /' >"$work/parts/src.list"
  fi
  apt_src=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
           -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
  $SUDO apt-get "${apt_src[@]}" update -qq
  (cd "$work/get" && $SUDO apt-get "${apt_src[@]}" source --download-only -qq brotli >/dev/null)
  $SUDO mkdir -p "$BROTLI_SRC"
  $SUDO tar -xzf "$work"/get/brotli_*.orig.tar.gz -C "$BROTLI_SRC" --strip-components=1
  $SUDO rm -rf "$work"
fi

# Browser-test driver (uses Debian's chromium; never downloads a browser).
if [ -f tests/e2e/package.json ] && [ ! -d tests/e2e/node_modules/playwright-core ]; then
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
echo "install-deps: ready"
