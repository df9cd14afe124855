#!/usr/bin/env bash
# Where detached windows reopen, with the real binary on a virtual display whose screen changes between
# starts: the memory and git windows run alone on a 3200 px wide screen, are moved to its right half and
# ended with Ctrl+Q (which keeps their places); started again on the same screen they reopen where they
# were; then the screen is made 1600 px wide, as when the right-hand display is unplugged: the memory
# window, which still lay partly on what is left, is fitted onto it, and the git window, which lay wholly
# on the part that went, opens centred. Also "--studio": the live diff and brain windows side by side.
# The X server and openbox are each waited for (scripts/xvfb-lib.sh). Needs Xvfb, openbox and xdotool.
#   scripts/xvfb-window-places.sh build/bin/orvilan-desktop shots
set -euo pipefail
# Tours would dim the windows and take their keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
export XDG_DATA_HOME=$home/.local/share
unset LOCALAPPDATA
data=$XDG_DATA_HOME/ORVILAN-preview
status=0

# Runs the binary with $1 and waits for the window named $2.
run() {
    HOME=$home "$binary" "$1" >"$home/out.txt" 2>&1 &
    app=$!
    xvfb_await_window "^$2\$" || fail "no window named $2"
    sleep 2.5
}
where() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    echo "$X,$Y ${WIDTH}x$HEIGHT"
}
# Ctrl+Q ends the run; its exit code must be 0.
quit() {
    xdotool windowactivate --sync "$window" key ctrl+q
    xvfb_app_exit || fail "the run did not end with 0"
}
expect() {
    if [ "$2" = "$3" ]; then echo "  $1: $2"; else
        echo "  $1: $2, expected $3"
        status=1
    fi
}

echo "1. a 3200 px wide screen: each window moved to its right half, then Ctrl+Q"
xvfb_start 170 3200x900
run --memory 'ORVILAN Memory'
echo "  memory opens at $(where)"
xdotool windowmove --sync "$window" 1400 120
sleep 1
expect "memory moved to" "$(where)" "1400,120 1280x720"
shot 1-memory-moved-right
quit
run --git 'ORVILAN Git'
xdotool windowmove --sync "$window" 1900 100
sleep 1
shot 2-git-moved-right
quit
echo "  places kept: memory $(tr -d ' \n' <"$data/memory-window.json"), git $(tr -d ' \n' <"$data/git-window.json")"

echo "2. the same screen again: each reopens where it was"
xvfb_stop
xvfb_start 170 3200x900
run --memory 'ORVILAN Memory'
expect "memory reopens at" "$(where)" "1400,120 1280x720"
quit
run --git 'ORVILAN Git'
expect "git reopens at" "$(where)" "1900,100 1280x720"
shot 3-git-reopened-where-it-was
quit

echo "3. the screen narrowed to 1600 px, its right half gone"
xvfb_stop
xvfb_start 170 1600x900
run --memory 'ORVILAN Memory'
expect "memory, partly on what is left, fitted onto it" "$(where)" "320,120 1280x720"
shot 4-memory-fitted-onto-the-display-left
quit
run --git 'ORVILAN Git'
expect "git, wholly on the part that went, centred" "$(where)" "160,90 1280x720"
shot 5-git-centred
quit

echo "4. --studio: the live diff window beside the brain window"
rm -f "$data/live-diff-window.json" "$data/brain-window.json"
run --studio 'ORVILAN Brain'
brain=$window
xvfb_await_window '^ORVILAN IDE$' || fail "no live diff window"
echo "  live diff at $(where)"
eval "$(xdotool getwindowgeometry --shell "$window")"
ide_x=$X ide_width=$WIDTH
window=$brain
echo "  brain at $(where)"
eval "$(xdotool getwindowgeometry --shell "$window")"
if [ $((ide_x + ide_width)) -le "$X" ]; then echo "  side by side"; else
    echo "  they overlap"
    status=1
fi
shot 6-studio-side-by-side
quit
echo "done, status $status"
exit $status
