#!/usr/bin/env bash
# The settings dialog in the real main window on a virtual display: Ctrl+, opens it with the six rows,
# typing filters the navigation column, Enter scrolls the page to the first result and flashes it (a
# screenshot inside the 1.4 s and one after), the completion sound's switch is clicked and
# "desktop-ui-settings.json" printed, the window at its smallest, then Escape. The frame trace
# (ORVILAN_FRAME_TRACE) while the open dialog rests, in the Dashboard mode.
# The X server and openbox are each waited for before the application starts (scripts/xvfb-lib.sh).
# Needs Xvfb, openbox, xdotool, xdpyinfo and xprop.
#   scripts/xvfb-settings.sh build/bin/orvilan-desktop shots [display number]
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
number=${3:-162}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "$number"

data=$home/data
HOME=$home XDG_DATA_HOME=$data ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_FRAME_TRACE=1 "$binary" \
    >>"$home/out.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.2 || fail "no visible main window after 30 s"
main=$window
# Short enough that the page has to scroll to its last rows (the smallest height the window takes).
xdotool windowsize --sync "$main" 1280 640 2>/dev/null || true
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$main")"

# The Dashboard mode first: the Brain mode's simulation would draw every frame under the dialog.
xdotool key --window "$main" ctrl+k
sleep 0.3
xdotool type --delay 40 "open dashboard"
xdotool key Return
sleep 0.8

xdotool key --window "$main" ctrl+comma
sleep 0.5
shot 01-settings-open
: >"$home/out.log"
sleep 4.5
echo "frame trace while the open dialog rested 4.5 s (its caret blinks):"
grep -i "frame\|fps" "$home/out.log" | tail -n 6 || echo "  (no frame lines)"

xdotool type --delay 60 "sound"
sleep 0.4
shot 02-query-sound
xdotool key ctrl+a BackSpace
xdotool type --delay 60 "window"
sleep 0.3
xdotool key Return
sleep 0.3
shot 03-enter-scrolled-flashed
sleep 1.6
shot 04-flash-over

# Reopened from closed: an empty query; the page keeps its scroll, so the wheel takes it back to the
# top, where the completion sound's switch sits 1060, 346 into a 1280 x 640 window.
xdotool key Escape
sleep 0.5
xdotool key ctrl+comma
sleep 0.5
xdotool mousemove $((X + 800)) $((Y + 400)) click --repeat 30 --delay 20 4
sleep 0.3
xdotool mousemove $((X + 1060)) $((Y + 346)) click 1
sleep 0.5
shot 05-completion-sound-off
echo "the settings file after the switch:"
cat "$data/ORVILAN-preview/desktop-ui-settings.json" 2>/dev/null || echo "  (no settings file)"
echo

# The main window's smallest size, 1024 x 640, still gives the wide layout (the narrow one needs a window
# under 752 px).
xdotool windowsize --sync "$main" 1024 640 2>/dev/null || true
sleep 0.8
shot 06-smallest-window
xdotool key Escape
sleep 0.5
shot 07-escaped
xdotool key ctrl+q
xvfb_app_exit || true
