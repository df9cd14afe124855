#!/usr/bin/env bash
# Runs the real main window on a virtual display: time to the window, two screenshots (Brain mode, then
# Dashboard mode chosen on the rail), Canvas mode by Ctrl+Shift+K, resident memory of the idle window, and
# quitting by Ctrl+Q (or, with --close, by the window's close button). Needs Xvfb, openbox, xdotool, xwd
# and ImageMagick.
#   scripts/xvfb-main-window.sh build/bin/orvilan-desktop shots [--close]
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=${1:?binary}
shots=${2:?folder for screenshots}
mode=${3:-}
mkdir -p "$shots"
# A display of our own: the first number without a server.
number=140
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
display=:$number
Xvfb $display -screen 0 1600x900x24 -nolisten tcp &
xvfb=$!
export DISPLAY=$display
sleep 1
openbox >/dev/null 2>&1 &
manager=$!
trap 'kill $manager $xvfb 2>/dev/null || true' EXIT
sleep 0.5
home=$(mktemp -d)
start=$(date +%s%N)
HOME=$home "$binary" &
app=$!
xdotool search --sync --onlyvisible --name '^ORVILAN$' >/dev/null
shown=$(date +%s%N)
echo "window shown after $(( (shown - start) / 1000000 )) ms"
shot() { xwd -root -silent | convert xwd:- "$shots/$1.png"; echo "screenshot $shots/$1.png"; }
geometry=$(xdotool search --onlyvisible --name '^ORVILAN$' getwindowgeometry --shell)
eval "$geometry"
sleep 1
shot brain-mode
echo "resident memory of the idle window: $(awk '/VmRSS/ {print $2, $3}' /proc/$app/status)"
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
set +e
wait $app
code=$?
echo "exit code $code"
rm -rf "$home"
exit $code
