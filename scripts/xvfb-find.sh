#!/usr/bin/env bash
# Find in chat in the real main window on a virtual display: the native chat filled through its test seam
# (ORVILAN_CHAT_SEED=40: forty messages, prompt and reply in turn), the Chat mode from the activity rail,
# Ctrl+F, a query typed, Enter twice and Shift+Enter to step (each step scrolls the hit's row into view),
# then a query without hits, and Escape. A screenshot after each step, and the frame trace
# (ORVILAN_FRAME_TRACE, every 2 s) while the open bar rests with the window unfocused. The X server and
# openbox are each waited for before the application starts. Needs Xvfb, openbox, xdotool, xprop,
# xdpyinfo and xwd (scripts/xwd-to-png.py turns the dumps into PNG files).
#   scripts/xvfb-find.sh build/bin/orvilan-desktop shots [display number]
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
number=${3:-161}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$shots"
home=$(mktemp -d)
xvfb= manager= app=
cleanup() {
    for pid in $app $manager $xvfb; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
export DISPLAY=:$number
Xvfb "$DISPLAY" -screen 0 1600x900x24 -nolisten tcp &
xvfb=$!
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "the X server $DISPLAY did not come up"
openbox >"$home/openbox.log" 2>&1 &
manager=$!
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "openbox did not start"

HOME=$home XDG_DATA_HOME=$home/data ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_FRAME_TRACE=1 ORVILAN_CHAT_SEED=40 \
    "$binary" >>"$home/out.log" 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
xdotool windowactivate --sync "$main" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 1.5
shot() { xwd -root -silent | python3 "$here/xwd-to-png.py" "$shots/$1.png"; echo "screenshot $shots/$1.png"; }

# Chat mode from the rail: six views of 28 px from y 38, a divider, then the modes; Chat is the fourth.
xdotool mousemove $((X + 18)) $((Y + 34 + 4 + 6 * 28 + 9 + 3 * 28 + 14)) click 1
sleep 1.2
shot find-1-chat
xdotool key ctrl+f
sleep 0.5
shot find-2-open
xdotool type --delay 60 "region"
sleep 0.6
shot find-3-typed
xdotool key Return
sleep 0.4
xdotool key Return
sleep 0.6
shot find-4-next-twice
xdotool key shift+Return
sleep 0.6
shot find-5-previous
# The field's caret blinks while it has the focus; with the focus in the transcript the open bar rests.
xdotool mousemove $((X + 600)) $((Y + 420)) click 1
sleep 0.3
xdotool mousemove $((X + 600)) $((Y + 860))
sleep 0.7
: >"$home/out.log"
sleep 4.5
echo "frame trace while the open bar rested 4.5 s:"
grep -i "frame\|fps" "$home/out.log" | tail -n 6 || echo "  (no frame lines)"
xdotool key ctrl+f
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 60 "zzz"
sleep 0.6
shot find-6-no-match
xdotool key Escape
sleep 0.6
shot find-7-closed
xdotool key ctrl+q
set +e
wait $app
echo "exit code $?"
app=
