#!/usr/bin/env bash
# Renders the window's icon, app/icons/vantrel-demo.svg, into the PNG sizes
# beside it and the Windows icon file vantrel-demo.ico (PNG images inside).
# Run after changing the SVG; the results are kept in the repository, so a
# build needs neither this script nor rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../app/icons"
command -v rsvg-convert >/dev/null || { echo "render-icons.sh: needs rsvg-convert (apt-get install librsvg2-bin)" >&2; exit 1; }
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" vantrel-demo.svg -o "vantrel-demo-$size.png"
done
python3 - "${sizes[@]}" <<'PY'
import struct, sys
sizes = [int(s) for s in sys.argv[1:]]
images = [open(f"vantrel-demo-{s}.png", "rb").read() for s in sizes]
offset = 6 + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    side = 0 if size >= 256 else size  # 0 stands for 256
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open("vantrel-demo.ico", "wb") as ico:
    ico.write(struct.pack("<HHH", 0, 1, len(images)) + entries + b"".join(images))
PY
