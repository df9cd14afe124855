#!/usr/bin/env bash
# Runs the real main window on a virtual display: time to the window, screenshots of Brain mode, of its
# CONNECTION tab (the Conversation Brain) and of Dashboard mode chosen on the rail, Canvas mode by Ctrl+Shift+K, resident memory of the idle window, and
# quitting by Ctrl+Q (or, with --close, by the window's close button). The X server and openbox are each
# waited for (scripts/xvfb-lib.sh). Needs Xvfb, openbox and xdotool.
#   scripts/xvfb-main-window.sh build/bin/orvilan-desktop shots [--close]
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mode=${3:-}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start 140
start=$(date +%s%N)
HOME=$home "$binary" &
app=$!
xdotool search --sync --onlyvisible --name '^ORVILAN$' >/dev/null
shown=$(date +%s%N)
echo "window shown after $(( (shown - start) / 1000000 )) ms"
geometry=$(xdotool search --onlyvisible --name '^ORVILAN$' getwindowgeometry --shell)
eval "$geometry"
sleep 1
shot brain-mode
echo "resident memory of the idle window: $(awk '/VmRSS/ {print $2, $3}' /proc/$app/status)"
# The stage's tabs at its top left, beside the 224 px sidebar: CONNECTION, then SIMULATION again.
xdotool mousemove $((X + 430)) $((Y + 66)) click 1
sleep 0.5
shot brain-connection
xdotool mousemove $((X + 325)) $((Y + 66)) click 1
sleep 0.5
# The rail: six views of 28 px from y 38, a 9 px divider, then the modes; Dashboard mode is the first.
xdotool mousemove $((X + 18)) $((Y + 34 + 4 + 6 * 28 + 9 + 14)) click 1
sleep 0.5
shot dashboard-mode
xdotool key ctrl+shift+k
sleep 0.5
shot canvas-mode
if [ "$mode" = "--close" ]; then
    xdotool mousemove $((X + WIDTH - 20)) $((Y + 17)) click 1
else
    xdotool key ctrl+q
fi
code=0
xvfb_app_exit || code=$?
exit $code
