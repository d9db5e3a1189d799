#!/usr/bin/env bash
# Rebuilds icons/icon.icns and icons/icon.ico from the PNG artwork beside them (the 256 px
# 128x128@2x.png, and the 32 and 128 px files as they are), so every icon file holds the same
# picture in its own format. Run it after changing the artwork and commit the results.
# Needs ImageMagick (convert) and icnsutils (png2icns).
set -euo pipefail
cd "$(dirname "$0")/../icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# the sizes neither file has, scaled from the largest; no time stamps, so a rerun changes nothing
for size in 16 48 64; do
  convert 128x128@2x.png -resize "${size}x${size}" -strip -define png:exclude-chunks=date,time \
    "PNG32:$work/$size.png"
done
cp 32x32.png "$work/32.png"
cp 128x128.png "$work/128.png"
cp 128x128@2x.png "$work/256.png"

png2icns "$work/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" >/dev/null
convert "$work/256.png" "$work/128.png" "$work/64.png" "$work/48.png" "$work/32.png" "$work/16.png" \
  -strip "$work/icon.ico"
mv "$work/icon.icns" icon.icns
mv "$work/icon.ico" icon.ico
