#!/usr/bin/env bash
# Runs the real canvas on a virtual display with one terminal card of the largest size (500 by 200 cells)
# and times how long a click takes to show while the card's program floods it with ESC # 8, each of
# which fills the whole screen with "E": the click selects a tool of the canvas toolbar, and the time is
# taken from the click until the frame buffer shows the tool lit. The same clicks are timed at rest. Fails
# when a click during the flood takes longer than 250 ms to show. Needs Xvfb, openbox, xdotool and python3.
#   scripts/xvfb-terminal-flood.sh build/bin/orvilan-desktop shots
set -euo pipefail
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
source "$(dirname "$0")/xvfb-lib.sh"
log() { echo "flood: $*"; }

shot() { python3 "$here/xwd-to-png.py" "$home/frames/Xvfb_screen0" "$shots/$1.png"; log "screenshot $shots/$1.png"; }

# One terminal card of 500 by 200 cells (cells of 8 by 16), seen at 45 % around its middle, where its start
# button is.
canvases="$home/.local/share/ORVILAN-preview/canvases"
mkdir -p "$canvases"
cat >"$canvases/default.json" <<'JSON'
{
  "format": "orvilan-canvas",
  "version": 1,
  "id": "default",
  "name": "Canvas",
  "next_id": 2,
  "camera": { "pan": { "x": 804.0, "y": 916.0 }, "zoom": 0.45 },
  "nodes": [
    {
      "id": 1,
      "kind": { "type": "terminal", "run": "shell", "cwd": "" },
      "rect": { "x": 0.0, "y": 0.0, "w": 4100.0, "h": 3300.0 },
      "z": "a0"
    }
  ]
}
JSON

xvfb_start 210
SHELL=/bin/bash HOME=$home "$binary" --canvas >"$home/app.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN Canvas$' || fail "the canvas window did not show"
xdotool windowmove --sync "$window" 160 90
sleep 2
shot flood-00-loaded
# The start button starts the shell and gives the card the keys.
xdotool mousemove --window "$window" 591 396 click 1
sleep 2
shot flood-01-started

# Clicks on the toolbar's hand and select tools, each timed until the other tool's button goes dark.
latency() {
    python3 - "$home/frames/Xvfb_screen0" "$window" "$1" <<'PY'
import mmap, struct, subprocess, sys, time

dump, window, label = sys.argv[1], sys.argv[2], sys.argv[3]
geometry = subprocess.run(['xdotool', 'getwindowgeometry', window], capture_output=True, text=True).stdout
left, top = (int(v) for v in geometry.split('Position: ')[1].split(' ')[0].split(','))
HAND, SELECT = (586, 63), (560, 63)

with open(dump, 'rb') as f:
    data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
fields = struct.unpack('>25I', data[:100])
header, bytes_per_line, colours = fields[0], fields[12], fields[19]
pixels = header + 12 * colours

def button(point):
    x, y = left + point[0], top + point[1]
    rows = []
    for dy in range(-6, 7):
        at = pixels + (y + dy) * bytes_per_line + (x - 6) * 4
        rows.append(bytes(data[at:at + 13 * 4]))
    return b''.join(rows)

def xdotool(*words):
    subprocess.run(['xdotool'] + [str(word) for word in words])

# The pointer rests on the button it clicks, and the other button is watched: the pointer's own sprite,
# which the X server draws, never changes the pixels looked at, only the application's next frame does.
waits = []
for round in range(6):
    target, watched = (HAND, SELECT) if round % 2 == 0 else (SELECT, HAND)
    xdotool('mousemove', '--window', window, *target)
    time.sleep(0.3)
    before = button(watched)
    start = time.monotonic()
    xdotool('click', 1)
    while button(watched) == before and time.monotonic() - start < 30:
        time.sleep(0.002)
    waits.append((time.monotonic() - start) * 1000)
    time.sleep(0.3)
print('%s: %s ms, longest %.0f ms' % (label, ' '.join('%.0f' % w for w in waits), max(waits)))
print('longest %.0f' % max(waits), file=sys.stderr)
PY
}

rest=$(latency "at rest" 2>/dev/null)
log "$rest"
# The toolbar took the focus: a click into the card's screen gives it back.
xdotool mousemove --window "$window" 560 420 click 1
sleep 0.3
xdotool type --window "$window" "yes \$'\\e#8'"
xdotool key --window "$window" Return
sleep 2
shot flood-02-flooding
during=$(latency "during the ESC # 8 flood" 2>"$home/longest")
log "$during"
shot flood-03-clicked-during-flood
longest=$(sed 's/longest //' "$home/longest")
xdotool mousemove --window "$window" 560 420 click 1
xdotool key --window "$window" ctrl+c
sleep 1
xdotool type --window "$window" "clear; echo flood over"
xdotool key --window "$window" Return
sleep 1
shot flood-04-after
if [ "$longest" -gt 250 ]; then
    fail "a click took $longest ms to show during the flood (goal 250 ms)"
fi
log "ok: every click showed within 250 ms during the flood (longest $longest ms)"
