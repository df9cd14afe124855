#!/usr/bin/env bash
# Runs the real main window on a virtual display with its own HOME, opens the human collaboration popup
# from the activity rail, asks HOST ROOM with an endpoint that is not wss:// and then with none, and takes
# screenshots of the setup view and its refusal. Needs Xvfb and xdotool; no window manager, so that the
# first click reaches the window instead of activating it (scripts/xvfb-lib.sh, "bare").
#   scripts/xvfb-collaboration.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start 160 1600x900 bare
HOME=$home "$binary" &
app=$!
xdotool search --sync --name '^ORVILAN$' >/dev/null
sleep 2
# The main window opens centred, 1280 x 720, on the 1600 x 900 screen.
X=${WINDOW_X:-160}
Y=${WINDOW_Y:-90}
HEIGHT=720
sleep 1
shot rail
# The collaboration button is the last item at the foot of the rail, under Settings.
xdotool mousemove $((X + 18)) $((Y + HEIGHT - ${RAIL_FOOT:-19})) click 1
sleep 1
shot popup-setup
# HOST ROOM with an endpoint that is not wss:// is refused in the setup view's error line.
xdotool mousemove $((X + 238)) $((Y + ${ENDPOINT_Y:-428})) click 1
xdotool type --delay 20 'http://proxy.example.test/room'
xdotool mousemove $((X + 238)) $((Y + ${HOST_Y:-508})) click 1
sleep 1
shot popup-refusal
xdotool key ctrl+q
code=0
xvfb_app_exit || code=$?
exit $code
