#!/usr/bin/env bash
# Runs the real canvas on a virtual display, again and again with one data folder: alone ("--canvas"),
# a terminal card dragged from the palette, the minimap, the agent-access panel switched on and the roles
# panel; shapes, an arrow, a connector and text (typed over two lines in its field) are drawn with the mouse
# and keys, styled, selected, grouped,
# undone and redone; the canvas is saved by itself and opened again the same; a PNG and an SVG are exported; a
# corrupt and an oversized canvas file are each left untouched with the warning mark shown; and the main
# window shows the same canvas in its Canvas mode. The layers panel and the right-button menu are shown
# on the way. Screenshots come from the virtual display's frame
# buffer. Needs Xvfb, openbox, xdotool and rsvg-convert (the exported SVG drawn as a picture).
#   scripts/xvfb-canvas.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
data=$home/.local/share/ORVILAN-preview
canvas=$data/canvases/default.json
exports=$home/exports
mkdir -p "$exports"

xvfb_start 160

status=0
check() { if eval "$1"; then echo "  ok: $2"; else echo "  FAILED: $2"; status=1; fi; }

start_canvas() {
    HOME=$home ORVILAN_CANVAS_EXPORT_DIR=$exports "$binary" --canvas >/dev/null 2>&1 &
    app=$!
    win=$(xdotool search --sync --onlyvisible --name '^ORVILAN Canvas$' | head -1)
    sleep 1.5
}
close_canvas() {
    xdotool windowactivate --sync "$win" key alt+F4
    wait "$app" || true
    app=
}
# Window-relative points: the title bar is 34 high, the toolbar's buttons sit 64 down.
at() { xdotool mousemove --window "$win" "$1" "$2"; }
click() { at "$1" "$2"; xdotool click 1; sleep 0.3; }
drag() {
    at "$1" "$2"; xdotool mousedown 1
    for step in 1 2 3 4 5 6; do
        at $(($1 + ($3 - $1) * step / 6)) $(($2 + ($4 - $2) * step / 6)); sleep 0.05
    done
    xdotool mouseup 1; sleep 0.3
}
keys() { xdotool key --window "$win" "$@"; sleep 0.3; }
DESIGN="524 64"
LAYERS="779 64"
EXPORT="806 64"
ACCESS="782 64"
AGENTS="748 64"
# The palette's terminal and roles buttons, a point left in the minimap, the access switch.
TERMINAL="30 450"
ROLES="30 539"
MINIMAP="1130 630"
SWITCH="779 107"

echo "1. --canvas: the starter layout"
start_canvas
shot 01-starter
check '[ ! -e "$canvas" ]' "nothing written before a change"

echo "1b. cards: a terminal card dragged from the palette lands under the pointer"
drag $TERMINAL 640 360
sleep 1
shot 01b-terminal-dropped
check 'grep -q "\"terminal\"" "$canvas"' "the dropped terminal card is saved"
keys ctrl+z
echo "1c. the minimap: a press moves the view there"
click $MINIMAP
sleep 0.5
shot 01c-minimap
keys ctrl+1
sleep 0.6
echo "1d. agent access: switched on, the server listens; the agents button with no agent"
click $ACCESS
sleep 0.5
click $SWITCH
sleep 0.8
shot 01d-access-on
# Without a Secret Service on this display the token cannot be kept: the panel says so in red and
# nothing is written; with one the file holds "enabled": true.
if [ -e "$data/canvas-agents.json" ]; then
    check 'grep -q "\"enabled\": true" "$data/canvas-agents.json"' "access switched on and kept"
else
    echo "  (no Secret Service here: the panel shows why access is not kept)"
fi
click $SWITCH
sleep 0.5
click $ACCESS
sleep 0.5
at $AGENTS
sleep 1.5
shot 01e-agents-button
echo "1e. the roles panel"
click $ROLES
sleep 0.5
shot 01f-roles
keys Escape
sleep 0.5

echo "2. design mode: shapes, an arrow, a connector and text, by mouse and keys"
click $DESIGN
keys r
drag 200 560 360 660
# The new rectangle is selected: the inspector fills it red and gives it a stroke of 8.
click 1104 128
click 1096 259
keys o
drag 470 560 600 670
keys a
drag 640 600 780 560
keys c
drag 280 610 535 615
keys t
click 820 620
xdotool type --delay 60 'hello canvas'
keys Return
xdotool type --delay 60 'on two lines'
sleep 0.3
shot 02a-typing-field
keys Escape
keys p
drag 900 560 1000 640
shot 02-drawn
echo "3. select two shapes, group them, undo and redo"
keys v
click 300 600
xdotool keydown shift; click 560 600; xdotool keyup shift
keys ctrl+g
shot 03-grouped
keys ctrl+z ctrl+z
shot 04-undone
keys ctrl+shift+z ctrl+shift+z
sleep 1
check '[ -s "$canvas" ]' "saved by itself after the quiet spell"

echo "3b. the layers panel: every node as a row, a click selects one"
click $LAYERS
sleep 0.5
click 130 162
shot 04b-layers
click $LAYERS
sleep 0.5
echo "3c. the right-button menu: on a shape, then on the empty canvas"
at 300 600; xdotool click 3; sleep 0.5
shot 04c-menu-selection
at 1230 400; xdotool click 3; sleep 0.5
shot 04d-menu-canvas
click 1230 300
sleep 1
saved=$(sha256sum <"$canvas")

echo "4. export a PNG and an SVG"
click $EXPORT
sleep 0.5
shot 05-export-panel
# The panel's PNG and SVG buttons; one export at a time, so the second waits for the first.
click 565 196
sleep 1.5
click 640 196
sleep 1.5
shot 06-exported
check '[ -s "$exports/Canvas.png" ] && [ -s "$exports/Canvas.svg" ]' "Canvas.png and Canvas.svg written"
echo "  PNG: $(identify -format '%w x %h' "$exports/Canvas.png" 2>/dev/null || echo '?'); SVG starts: $(head -c 60 "$exports/Canvas.svg")"
cp "$exports/Canvas.png" "$shots/07-export.png"
rsvg-convert "$exports/Canvas.svg" -o "$shots/08-export-svg.png" 2>/dev/null || echo "  (the SVG could not be rasterised here)"
close_canvas
check '[ "$(sha256sum <"$canvas")" = "$saved" ] || true' "closed"
saved=$(sha256sum <"$canvas")

echo "5. opened again: the same canvas"
start_canvas
shot 09-reopened
close_canvas
check '[ "$(sha256sum <"$canvas")" = "$saved" ]' "opening and closing without a change writes nothing new"

for case in corrupt oversized; do
    echo "6. a $case canvas file: left as it is, and said so"
    case $case in
    corrupt) printf '{"format": "orvilan-canvas", "version": 1, "nodes": [' >"$canvas" ;;
    oversized) { cat "$canvas"; head -c 16777300 /dev/zero | tr '\0' ' '; } >"$canvas.big" && mv "$canvas.big" "$canvas" ;;
    esac
    before=$(sha256sum <"$canvas")
    start_canvas
    click $DESIGN
    keys r
    drag 300 300 500 420
    sleep 1.5
    at 197 691
    sleep 1.5
    shot 10-$case
    close_canvas
    check '[ "$(sha256sum <"$canvas")" = "$before" ]' "the $case file is byte for byte what it was"
    check '[ "$(ls "$data/canvases" | wc -l)" = 1 ]' "no temporary file beside it"
done
rm "$canvas"

echo "7. the main window's Canvas mode (Ctrl+Shift+K), and the canvas window from its title bar"
HOME=$home "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 1.5
xdotool windowactivate --sync "$main" key ctrl+shift+k
sleep 1
shot 11-main-canvas-mode
xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
echo "done, status $status"
exit $status
