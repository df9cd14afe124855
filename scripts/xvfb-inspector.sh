#!/usr/bin/env bash
# Runs the real element inspector on a virtual display: Ctrl+Shift+E in the main window opens the inspector
# window beside it, the pointer over a rail item names it there, a click locks it, Ctrl+C in the inspector
# window puts the COPY FOR AI text (and its JSON under application/vnd.orvilan.metadata+json) on the
# clipboard; then the pointer over the Classic brain and, after "m" switched the stage to an atlas brain,
# over the atlas brain names what lies there. Screenshots (from Xvfb's frame buffer) and the clipboard's
# texts go to the folder given. Needs Xvfb, openbox, xdotool and xclip.
#   scripts/xvfb-inspector.sh build/bin/orvilan-desktop shots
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

xvfb_start 170 1920x1080
status=0
expect_clipboard() {
    xclip -o -selection clipboard >"$shots/$1.md" 2>/dev/null || true
    if grep -qF -- "$2" "$shots/$1.md"; then
        echo "  clipboard has: $2"
    else
        echo "  CLIPBOARD LACKS: $2" && status=1
    fi
}

HOME=$home "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
echo "main window at $MAIN_X,$MAIN_Y size ${MAIN_WIDTH}x$MAIN_HEIGHT"

echo "1. Ctrl+Shift+E opens the inspector; the pointer over the Chat mode item names it"
xdotool windowactivate --sync "$main" key ctrl+shift+e
inspector=$(xdotool search --sync --onlyvisible --name '^ORVILAN Inspector$' | head -1)
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$inspector" | sed 's/^/INSPECTOR_/')"
echo "  inspector window at $INSPECTOR_X,$INSPECTOR_Y size ${INSPECTOR_WIDTH}x$INSPECTOR_HEIGHT"
chat_y=$((MAIN_Y + 34 + 4 + 6 * 28 + 9 + 14 + 3 * 28))
xdotool mousemove $((MAIN_X + 18)) $chat_y
sleep 0.3
xdotool mousemove $((MAIN_X + 19)) $((chat_y + 1))
sleep 0.6
shot 1-picking-rail-item
xdotool click 1
sleep 0.6
shot 2-locked
xdotool windowactivate --sync "$inspector" key ctrl+c
sleep 0.6
shot 3-copied
expect_clipboard copy-rail "## ORVILAN desktop target"
expect_clipboard copy-rail "- Element ID: \`activity-mode-chat\`"
expect_clipboard copy-rail "- Source: \`orvilan-desktop/"
xclip -o -selection clipboard -t application/vnd.orvilan.metadata+json >"$shots/copy-rail.json" 2>/dev/null || true
if grep -q '"schema":"orvilan-desktop-inspect.v1"' "$shots/copy-rail.json"; then echo "  metadata: $(head -c 160 "$shots/copy-rail.json")"; else echo "  METADATA MISSING" && status=1; fi

echo "2. picking again over the Classic brain"
xdotool windowactivate --sync "$inspector" key Escape
sleep 0.5
xdotool windowactivate --sync "$main" key ctrl+shift+e
inspector=$(xdotool search --sync --onlyvisible --name '^ORVILAN Inspector$' | head -1)
sleep 0.5
# Out of the way of the stage; the move is remembered in inspector-window.json.
xdotool windowmove "$inspector" 1440 60
sleep 0.5
echo "  place file: $(tr -d '\n ' <"$home/.local/share/ORVILAN-preview/inspector-window.json")"
found=0
for dx in 0 6 -6 12 -12 18 24 -24 30; do
    for dy in 0 8 -8 16; do
        xdotool mousemove $((MAIN_X + MAIN_WIDTH / 2 + dx)) $((MAIN_Y + MAIN_HEIGHT / 2 + dy))
        sleep 0.25
        xdotool windowactivate --sync "$inspector" key ctrl+c
        sleep 0.2
        xclip -o -selection clipboard >"$shots/copy-classic.md" 2>/dev/null || true
        if grep -q "Type: Brain neuron\|Type: Brain axon\|Type: active Brain signal" "$shots/copy-classic.md"; then
            found=1
            break 2
        fi
        xdotool windowactivate --sync "$main"
    done
done
shot 4-classic-pick
if [ $found = 1 ]; then echo "  named: $(grep -- '- Type' "$shots/copy-classic.md")"; else echo "  NO BRAIN OBJECT NAMED" && status=1; fi

echo "3. the atlas brain"
xdotool windowactivate --sync "$inspector" key Escape
sleep 0.3
xdotool windowactivate --sync "$main" key m
sleep 3
xdotool windowactivate --sync "$main" key ctrl+shift+e
inspector=$(xdotool search --sync --onlyvisible --name '^ORVILAN Inspector$' | head -1)
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$inspector" | sed 's/^/INSPECTOR_/')"
echo "  reopened where it was left: $INSPECTOR_X,$INSPECTOR_Y"
found=0
for dx in 0 10 -10 20 -20 40 -40 60; do
    for dy in 0 10 -10 20; do
        xdotool mousemove $((MAIN_X + MAIN_WIDTH / 2 + dx)) $((MAIN_Y + MAIN_HEIGHT / 2 + dy))
        sleep 0.25
        xdotool windowactivate --sync "$inspector" key ctrl+c
        sleep 0.2
        xclip -o -selection clipboard >"$shots/copy-atlas.md" 2>/dev/null || true
        if grep -q "Type: Brain neuron\|Type: Brain axon" "$shots/copy-atlas.md"; then
            found=1
            break 2
        fi
        xdotool windowactivate --sync "$main"
    done
done
shot 5-atlas-pick
if [ $found = 1 ]; then echo "  named: $(grep -- '- Type' "$shots/copy-atlas.md")"; grep -v '^##' "$shots/copy-atlas.md" | tail -4 | sed 's/^/    /'; else echo "  NO ATLAS OBJECT NAMED" && status=1; fi

xdotool windowactivate --sync "$main" key ctrl+q || true
wait "$app" || true
exit $status
