#!/usr/bin/env bash
# Runs the real canvas ("--canvas") on a virtual display and exports pictures from its export panel with
# the mouse: the panel with its size, scale and background rows; a PNG at 2x, then at 3x, then clear behind;
# an SVG drawn by rsvg-convert; and the status row after each. Every PNG's size is checked against the
# SVG's own (the bounds the panel sizes from), and its corner pixel against the background chosen.
# Needs Xvfb, openbox, xdotool and rsvg-convert.
#   scripts/xvfb-canvas-export.sh build/bin/orvilan-desktop shots
set -euo pipefail
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
exports=$home/exports
mkdir -p "$exports"

xvfb_start 170

status=0
check() { if eval "$1"; then echo "  ok: $2"; else echo "  FAILED: $2"; status=1; fi; }

# A PNG's width, height and the RGBA of its top-left pixel (whatever the row's filter, the first pixel
# of the first row is stored as it is).
png_facts() {
    python3 - "$1" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
at, idat, width, height, kind = 8, b"", 0, 0, 0
while at < len(data):
    length, tag = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if tag == b"IHDR":
        width, height, depth, kind = struct.unpack(">IIBB", body[:10])
    elif tag == b"IDAT":
        idat += body
    at += 12 + length
raw = zlib.decompressobj().decompress(idat, 8)
channels = {6: 4, 2: 3}[kind]
pixel = list(raw[1:1 + channels]) + ([255] if channels == 3 else [])
print(width, height, "%02x%02x%02x%02x" % tuple(pixel))
EOF
}

HOME=$home ORVILAN_CANVAS_EXPORT_DIR=$exports "$binary" --canvas >/dev/null 2>&1 &
app=$!
win=$(xdotool search --sync --onlyvisible --name '^ORVILAN Canvas$' | head -1)
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$win")"
# The panel is centred under the toolbar: 236 wide, 54 below the stage's top (the title bar is 34 high).
mid=$((WIDTH / 2))
at() { xdotool mousemove --window "$win" "$1" "$2"; }
click() { at "$1" "$2"; xdotool click 1; sleep 0.3; }
DESIGN="524 64"
EXPORT="806 64"
SCALE_1="$((mid - 71)) 132"
SCALE_2="$((mid - 37)) 132"
SCALE_3="$((mid - 3)) 132"
BEHIND_CLEAR="$((mid - 56)) 158"
PNG="$((mid - 75)) 196"
SVG="$mid 196"
SIZE="$((mid + 80)) 107"
REVEAL="$((mid + 99)) 223"
wait_for() { for _ in $(seq 1 50); do [ -s "$1" ] && return 0; sleep 0.2; done; return 1; }

echo "1. the export panel, opened from the design toolbar"
click $DESIGN
sleep 0.5
click $EXPORT
sleep 0.6
at $SIZE
sleep 1.2
shot 01-export-panel

echo "2. an SVG, drawn by rsvg-convert at its own size"
click $SVG
check 'wait_for "$exports/Canvas.svg"' "Canvas.svg written"
rsvg-convert "$exports/Canvas.svg" -o "$shots/02-svg-drawn.png"
read -r sw sh _ <<<"$(png_facts "$shots/02-svg-drawn.png")"
echo "  the SVG draws at $sw x $sh"
check '[ "$sw" -gt 100 ] && [ "$sh" -gt 100 ]' "rsvg-convert drew the SVG"

echo "3. a PNG at 2x (the panel's start), over the canvas's dark"
click $PNG
check 'wait_for "$exports/Canvas.png"' "Canvas.png written"
sleep 0.5
read -r w h corner <<<"$(png_facts "$exports/Canvas.png")"
echo "  PNG $w x $h, corner #$corner"
check '[ "$w" = $((sw * 2)) ] && [ "$h" = $((sh * 2)) ]' "twice the SVG's size"
check '[ "$corner" = 0b0d12ff ]' "the canvas's dark behind it"
cp "$exports/Canvas.png" "$shots/03-png-2x.png"
at $REVEAL
sleep 1.2
shot 04-saved

echo "4. 3x, then clear behind"
rm -f "$exports/Canvas.png"
click $SCALE_3
click $PNG
check 'wait_for "$exports/Canvas.png"' "Canvas.png written again"
sleep 0.5
read -r w h corner <<<"$(png_facts "$exports/Canvas.png")"
echo "  PNG $w x $h"
check '[ "$w" = $((sw * 3)) ] && [ "$h" = $((sh * 3)) ]' "three times the SVG's size"
shot 05-scale-3
rm -f "$exports/Canvas.png"
click $SCALE_1
click $BEHIND_CLEAR
click $PNG
check 'wait_for "$exports/Canvas.png"' "Canvas.png written clear"
sleep 0.5
read -r w h corner <<<"$(png_facts "$exports/Canvas.png")"
echo "  PNG $w x $h, corner #$corner"
check '[ "$w" = "$sw" ] && [ "$h" = "$sh" ]' "the SVG's size at 1x"
check '[ "${corner:6:2}" = 00 ]' "clear behind the picture"
cp "$exports/Canvas.png" "$shots/06-png-1x-clear.png"
shot 07-clear

xdotool windowactivate --sync "$win" key alt+F4
wait "$app" || true
app=
[ "$status" = 0 ] && echo "all checks passed" || echo "SOME CHECKS FAILED"
exit "$status"
