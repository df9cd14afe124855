#!/usr/bin/env bash
# Runs the real canvas on a virtual display ("--canvas") with a home of its own and photographs the
# starter cards (agent, git, plan, IDE and tasks) once they are live, again a few seconds later, and after
# adding a telemetry and a brain card from the palette. Screenshots come from the virtual display's frame buffer. Needs Xvfb,
# openbox and xdotool.
#   scripts/xvfb-panel-cards.sh build/bin/orvilan-desktop shots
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

xvfb_start 190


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
