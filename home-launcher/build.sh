#!/usr/bin/env bash
# Builds the home-screen app: assembles the smali sources into classes.dex,
# packages them with the manifest (linked against the platform's
# framework-res.apk for the theme), aligns the zip and signs it with APK
# signature schemes v1, v2 and v3.
#
#   home-launcher/build.sh [OUTPUT.apk]     default: resources/orvane-home.apk
#
# Settings (environment):
#   ORVANE_HOME_KEYSTORE       signing keystore (default: the committed
#                              development keystore, home-launcher/dev-keystore.p12)
#   ORVANE_HOME_KEYSTORE_PASS  its password (default: the development keystore's)
#   ANDROID_FRAMEWORK_RES      framework-res.apk to link against
#                              (default: Debian's android-framework-res)
#
# A device only accepts an update signed with the key of the installed copy, so
# every build meant to replace one must use the same keystore.
#
# The output is the same byte for byte on every run: aapt writes every entry
# with the fixed 1980-01-01 timestamp, apksigner gives its own entries the
# inputs' timestamp, and RSA PKCS#1 v1.5 signatures have no random part.
# Tools: Debian packages libsmali-java, aapt, zipalign, apksigner and
# android-framework-res. The desktop program's build never runs this; it
# embeds the committed APK.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(dirname "$here")/resources/orvane-home.apk}
keystore=${ORVANE_HOME_KEYSTORE:-$here/dev-keystore.p12}
export ORVANE_HOME_KEYSTORE_PASS=${ORVANE_HOME_KEYSTORE_PASS:-orvane-home-dev}
framework=${ANDROID_FRAMEWORK_RES:-/usr/share/android-framework-res/framework-res.apk}

fail() { echo "build.sh: $*" >&2; exit 1; }

for tool in smali aapt zipalign apksigner; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian: libsmali-java aapt zipalign apksigner)"
done
[ -f "$framework" ] || fail "framework resources not found: $framework (Debian: android-framework-res)"
[ -f "$keystore" ] || fail "keystore not found: $keystore"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Dex format for the minimum API level (30).
# One job: with several, the order of classes in the dex depends on thread timing.
smali assemble --jobs 1 --api 30 -o "$work/classes.dex" "$here/smali"

aapt package -f -M "$here/AndroidManifest.xml" -I "$framework" -F "$work/unaligned.apk"
# aapt names the entry by the path it is given.
(cd "$work" && aapt add unaligned.apk classes.dex >/dev/null)

zipalign -p -f 4 "$work/unaligned.apk" "$work/aligned.apk"

# The password goes through the environment, never the command line.
apksigner sign \
  --ks "$keystore" --ks-pass env:ORVANE_HOME_KEYSTORE_PASS \
  --v1-signing-enabled true --v2-signing-enabled true --v3-signing-enabled true \
  --out "$work/signed.apk" "$work/aligned.apk"

mkdir -p "$(dirname "$out")"
cp "$work/signed.apk" "$out.tmp"
mv "$out.tmp" "$out"
echo "built $out ($(wc -c <"$out") bytes)"
