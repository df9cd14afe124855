#!/usr/bin/env bash
# Runs the real runtime log window on virtual displays, starting the application again and again with one
# data folder: the window opened from the main window fills while the main window is used, is filtered and
# saves the log; its place is kept in runtime-log-window.json and read back at the next start, on a screen
# of the same size, on a smaller one (fitted onto it), with the place left on a display that is gone, and
# with a corrupt, an oversized and a future-version file (the default place each time). Screenshots go to
# the folder given, read from the virtual display's frame buffer: Xvfb answers a root window GetImage (xwd
# -root, import) with black where one window lies wholly inside another of the same client, although
# that window is drawn on the screen. Needs Xvfb, openbox, xdotool and xwininfo.
#   scripts/xvfb-runtime-log.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
place=$home/.local/share/ORVILAN-preview/runtime-log-window.json
logs=$home/.local/share/ORVILAN-preview/logs

# A display of the given size with openbox, and its end before the next start (scripts/xvfb-lib.sh).
start_display() { xvfb_start 150 "$1"; }
stop_display() { xvfb_stop; }
start_app() {
    HOME=$home "$binary" >/dev/null 2>&1 &
    app=$!
    main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
    sleep 1
}
quit_app() {
    xdotool windowactivate --sync "$main" key ctrl+q
    wait "$app" || true
    app=
}
# Opens the log window from the main window (Ctrl+Shift+L) and prints where it is.
open_log() {
    xdotool windowactivate --sync "$main" key ctrl+shift+l
    log=$(xdotool search --sync --onlyvisible --name '^ORVILAN Runtime Log$' | head -1)
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$log")"
    echo "  log window at $X,$Y size ${WIDTH}x$HEIGHT"
}
expect_place() {
    if [ "$X,$Y,$WIDTH,$HEIGHT" = "$1" ]; then echo "  as expected: $1"; else echo "  EXPECTED $1" && status=1; fi
}
# The toolbar's buttons, from the log window's left edge: the title bar is 34 high, the buttons 28 high
# 10 below it.
press() { xdotool mousemove --window "$log" "$1" 58 click 1; sleep 0.4; }
PAUSE=38
LEVEL=208
SAVE=471
status=0

echo "1. first start on a 1600 x 900 screen"
start_display 1600x900
start_app
open_log
expect_place 420,170,760,560
# The main window is used while the log window shows: modes on the rail, a preset, the wheel on the brain.
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
for mode in 0 1 2 0 2; do
    xdotool mousemove $((MAIN_X + 18)) $((MAIN_Y + 34 + 4 + 6 * 28 + 9 + 14 + mode * 28)) click 1
    sleep 0.3
done
for notch in 1 2 3 4 5 6; do
    xdotool mousemove $((MAIN_X + 640)) $((MAIN_Y + 360)) click 4
    sleep 0.1
done
sleep 0.5
xdotool windowraise "$log"
sleep 0.5
shot 1-log-filled
press $LEVEL
shot 2-log-info-and-above
press $PAUSE
xdotool windowactivate --sync "$main" key ctrl+shift+k
sleep 0.5
xdotool windowraise "$log"
sleep 0.5
shot 3-log-paused
press $PAUSE
press $SAVE
sleep 0.5
shot 4-log-saved
saved=$(ls "$logs"/orvilan-runtime-*.log)
echo "  saved $saved: $(wc -l <"$saved") lines, starting:"
head -4 "$saved" | sed 's/^/    /'
# Moved and resized by the window system: every distinct place is written.
xdotool windowmove "$log" 900 300 windowsize "$log" 700 500
sleep 0.5
echo "  place file: $(tr -d '\n' <"$place")"
quit_app
stop_display

echo "2. next start, same screen: where it was"
start_display 1600x900
start_app
open_log
expect_place 900,300,700,500
shot 5-log-reopened
quit_app
stop_display

echo "3. next start on a 1280 x 800 screen: the place half off it, fitted onto it"
start_display 1280x800
start_app
open_log
expect_place 580,300,700,500
shot 6-log-fitted
quit_app
stop_display

echo "4. its display is gone (the place was on a screen to the right): the default place"
printf '{\n  "version": 1,\n  "x": 2000.0,\n  "y": 100.0,\n  "width": 700.0,\n  "height": 500.0,\n  "monitor_uuid": null\n}' >"$place"
start_display 1600x900
start_app
open_log
expect_place 420,170,760,560
quit_app

for case in corrupt oversized future; do
    echo "5. a $case file: set aside, the default place"
    case $case in
    corrupt) printf '{"version": 1, "x": 900.0, "y": 30' >"$place" ;;
    oversized) { printf '{"version":1,"x":900.0,"y":300.0,"width":700.0,"height":500.0,"monitor_uuid":null}'; head -c 16400 /dev/zero | tr '\0' ' '; } >"$place" ;;
    future) printf '{"version":2,"x":900.0,"y":300.0,"width":700.0,"height":500.0,"monitor_uuid":null}' >"$place" ;;
    esac
    start_app
    open_log
    expect_place 420,170,760,560
    quit_app
done
stop_display
echo "done, status $status"
exit $status
