#!/bin/sh
# Renders icon.png and icon.ico (six PNG-compressed images) from icon.svg.
# Needs rsvg-convert and python3; the build uses the committed results.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 256; do
  rsvg-convert -w "$s" -h "$s" -f png -o "$tmp/$s.png" icon.svg
done
cp "$tmp/256.png" icon.png
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
sizes = [16, 24, 32, 48, 64, 256]
images = [open(f"{tmp}/{s}.png", "rb").read() for s in sizes]
head = struct.pack("<HHH", 0, 1, len(images))
offset = len(head) + 16 * len(images)
entries, data = b"", b""
for s, png in zip(sizes, images):
    # Colour type 6 (RGBA), 8 bits per channel.
    assert png[24] == 8 and png[25] == 6, f"{s}: not 8-bit RGBA"
    dim = 0 if s == 256 else s
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
    data += png
open("icon.ico", "wb").write(head + entries + data)
PY
