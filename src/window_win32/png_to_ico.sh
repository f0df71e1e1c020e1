#!/bin/sh
# Wraps a square PNG of at most 256 pixels into an .ico file of one image
# (Windows reads PNG images inside icons): png_to_ico.sh in.png out.ico
set -eu
in=$1
out=$2
byte() { printf "\\$(printf %03o "$(($1 & 255))")"; }
le16() { byte "$1"; byte "$(($1 >> 8))"; }
le32() { le16 "$(($1 & 65535))"; le16 "$(($1 >> 16))"; }
# The width: the PNG header's big-endian 32 bits at offset 16.
width=$(od -An -tu1 -j18 -N2 "$in" | awk '{print $1 * 256 + $2}')
size=$(wc -c <"$in")
{
  le16 0; le16 1; le16 1                           # reserved, type icon, one image
  byte "$width"; byte "$width"; byte 0; byte 0     # 256 is written 0
  le16 1; le16 32; le32 "$size"; le32 22           # planes, bits, bytes, offset
  cat "$in"
} >"$out.part"
mv "$out.part" "$out"
