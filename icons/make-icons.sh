#!/usr/bin/env bash
# Draws the application icon (a near-black rounded square holding a light grey
# panel, a phone seen from the front) and writes every size the program
# carries: icon-<N>.png, icon.png (256), icon.ico (all sizes) and icon-16.rgba,
# the raw 16-pixel image that becomes the default window icon.
# Needs ImageMagick; the results are committed, the build does not run this.
set -euo pipefail
cd "$(dirname "$0")"
sizes=(16 24 32 48 64 128 256)
for n in "${sizes[@]}"; do
  # Drawn at each size so the small images stay crisp.
  r=$(( n * 3 / 16 ));            [ "$r" -lt 2 ] && r=2
  mx=$(( n * 5 / 16 ));           my=$(( n * 2 / 16 ))
  pr=$(( n / 16 ));               [ "$pr" -lt 1 ] && pr=1
  convert -size "${n}x${n}" xc:none \
    -fill '#17181b' -draw "roundrectangle 0,0 $((n - 1)),$((n - 1)) $r,$r" \
    -fill '#d6d8dc' -draw "roundrectangle $mx,$my $((n - 1 - mx)),$((n - 1 - my)) $pr,$pr" \
    -define png:color-type=6 "PNG32:icon-$n.png"
done
cp icon-256.png icon.png
convert $(for n in "${sizes[@]}"; do echo "icon-$n.png"; done) icon.ico
convert icon-16.png -depth 8 rgba:icon-16.rgba
