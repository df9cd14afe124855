#!/usr/bin/env bash
# Find in chat in the real main window on a virtual display: the native chat filled through its test seam
# (ORVILAN_CHAT_SEED=40: forty messages, prompt and reply in turn), the Chat mode from the activity rail,
# Ctrl+F, a query typed, Enter twice and Shift+Enter to step (each step scrolls the hit's row into view),
# then a query without hits, and Escape. A screenshot after each step, and the frame trace
# (ORVILAN_FRAME_TRACE, every 2 s) while the open bar rests with the window unfocused. The X server and
# openbox are each waited for before the application starts (scripts/xvfb-lib.sh). Needs Xvfb, openbox,
# xdotool, xprop and xdpyinfo.
#   scripts/xvfb-find.sh build/bin/orvilan-desktop shots [display number]
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
number=${3:-161}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "$number"

HOME=$home XDG_DATA_HOME=$home/data ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_FRAME_TRACE=1 ORVILAN_CHAT_SEED=40 \
    "$binary" >>"$home/out.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.2 || fail "no visible main window after 30 s"
main=$window
xdotool windowactivate --sync "$main" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 1.5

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
xvfb_app_exit || true
