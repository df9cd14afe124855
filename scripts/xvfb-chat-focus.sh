#!/usr/bin/env bash
# Where the keys go once the Chat mode is chosen, in the real main window on a virtual display: the Chat
# item of the activity rail clicked, then words typed at once, with no click in the composer; back to the
# Brain mode, the palette (Ctrl+K) asked for "Open Chat" and Enter, and more words typed. Both must reach
# the composer: a screenshot after each. The X server and openbox are each waited for before the
# application starts (scripts/xvfb-lib.sh). Needs Xvfb, openbox, xdotool, xprop and xdpyinfo.
#   scripts/xvfb-chat-focus.sh build/bin/orvilan-desktop shots [display number]
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
number=${3:-171}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "$number"

HOME=$home XDG_DATA_HOME=$home/data ORVILAN_DISABLE_ONBOARDING=1 "$binary" >>"$home/out.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.2 || fail "no visible main window after 30 s"
main=$window
xdotool windowactivate --sync "$main" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 1.5

# The rail: six views of 28 px from y 38, a divider, then the modes; Brain is the third, Chat the fourth.
mode_y() { echo $((Y + 34 + 4 + 6 * 28 + 9 + $1 * 28 + 14)); }
xdotool mousemove $((X + 18)) "$(mode_y 3)" click 1
sleep 0.8
xdotool type --delay 60 "typed after the rail "
sleep 0.6
shot chat-focus-1-from-the-rail

xdotool mousemove $((X + 18)) "$(mode_y 2)" click 1
sleep 0.8
xdotool key ctrl+k
sleep 0.5
xdotool type --delay 60 "open chat"
sleep 0.6
xdotool key Return
sleep 0.8
xdotool type --delay 60 "and after the palette"
sleep 0.6
shot chat-focus-2-from-the-palette
xdotool key ctrl+q
xvfb_app_exit || true
