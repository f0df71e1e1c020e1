#!/usr/bin/env bash
# Draws the program's two pictures with ImageMagick. The PNG files are kept in
# the repository; run this again only to change a drawing.
set -euo pipefail
cd "$(dirname "$0")"

# Logo, 32 x 32, green tones: a database cylinder squeezed by two arrows.
convert -size 32x32 xc:none \
  -fill '#1e6b2a' -stroke '#0f3d17' -strokewidth 1 -draw 'roundrectangle 0.5,0.5 31.5,31.5 6,6' \
  -fill '#8fd19e' -stroke '#0f3d17' -draw 'rectangle 9.5,9.5 22.5,24.5' \
  -fill '#8fd19e' -stroke '#0f3d17' -draw 'ellipse 16,24.5 6.5,3 0,180' \
  -fill '#c8efd0' -stroke '#0f3d17' -draw 'ellipse 16,9.5 6.5,3 0,360' \
  -stroke '#2f8f45' -fill none -draw 'arc 9.5,11.5 22.5,17.5 0,180' \
  -stroke '#2f8f45' -draw 'arc 9.5,16.5 22.5,22.5 0,180' \
  -stroke none -fill '#e8ffe9' \
  -draw 'polygon 3,13 7,16 3,19' -draw 'rectangle 1,15 3,17' \
  -draw 'polygon 29,13 25,16 29,19' -draw 'rectangle 29,15 31,17' \
  -depth 8 -define png:color-type=6 logo32.png

# Open folder, 16 x 16: yellow and white with a dark outline, a small arrow above.
convert -size 16x16 xc:none +antialias \
  -fill '#3a3000' -draw 'polygon 1,5 5,5 6,6 12,6 12,15 1,15' \
  -fill '#ffffff' -draw 'polygon 2,6 5,6 6,7 11,7 11,14 2,14' \
  -fill '#3a3000' -draw 'polygon 1,15 4,8 15,8 12,15' \
  -fill '#f2c81f' -draw 'polygon 2,14 5,9 14,9 11,14' \
  -fill '#1d5fbf' -draw 'polygon 9,0 12,3 10,3 10,5 8,5 8,3 6,3' \
  -depth 8 -define png:color-type=6 open_folder16.png
