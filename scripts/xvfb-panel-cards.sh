#!/usr/bin/env bash
# Runs the real canvas on a virtual display ("--canvas") with a home of its own and photographs the
# starter cards (agent, git, plan, IDE and tasks) once they are live, again a few seconds later, and after
# adding a telemetry and a brain card from the palette. Screenshots come from the virtual display's frame buffer. Needs Xvfb,
# openbox, xdotool and ImageMagick.
#   scripts/xvfb-panel-cards.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
home=$(mktemp -d)
frames=$(mktemp -d)
server=
manager=
app=
cleanup() {
    for pid in $app $manager $server; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$home" "$frames"
}
trap cleanup EXIT

number=190
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
Xvfb :$number -screen 0 1600x900x24 -nolisten tcp -fbdir "$frames" &
server=$!
export DISPLAY=:$number
sleep 1
openbox >/dev/null 2>&1 &
manager=$!
sleep 0.5

convert=$(command -v convert-im6.q16 || command -v convert)
shot() { "$convert" "xwd:$frames/Xvfb_screen0" "$shots/$1.png"; echo "  screenshot $shots/$1.png"; }

SHELL=/bin/bash HOME=$home "$binary" --canvas >/dev/null 2>&1 &
app=$!
win=$(xdotool search --sync --onlyvisible --name '^ORVILAN Canvas$' | head -1)
xdotool windowmove --sync "$win" 0 0
xdotool windowsize --sync "$win" 1600 900
sleep 3
shot 01-panel-cards
sleep 4
shot 02-panel-cards-later
# The palette's telemetry and brain items (window-relative), each adding its card.
xdotool mousemove --window "$win" 30 435 click 1
sleep 1
xdotool mousemove --window "$win" 30 488 click 1
sleep 6
shot 03-telemetry-and-brain
