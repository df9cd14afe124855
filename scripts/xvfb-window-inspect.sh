#!/usr/bin/env bash
# The INSPECT toggles of the live diff, git and plan windows, each run alone on a virtual display: "i"
# opens the inspector window beside it, a click on one of its controls picks and copies that control
# (the COPY FOR AI text on the clipboard, the control itself not acting), Escape ends the inspection.
# Screenshots (from Xvfb's frame buffer) and the copied texts go to the folder given. Needs Xvfb, openbox,
# xdotool and xclip.
#   scripts/xvfb-window-inspect.sh build/bin/orvilan-desktop shots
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

xvfb_start 230 1920x1080
status=0

# flag, the control bar's height below the window's top, and how far into it the picked control lies.
for run in "live-diff 56 40" "git 56 70" "plan 56 30"; do
    read -r flag bar_y control_x <<<"$run"
    echo "--$flag"
    HOME=$home "$binary" "--$flag" >/dev/null 2>&1 &
    app=$!
    window=$(xdotool search --sync --onlyvisible --name '^ORVILAN' | head -1)
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$window" | sed 's/^/WIN_/')"
    xdotool windowactivate --sync "$window" key i
    inspector=$(timeout 10 xdotool search --sync --onlyvisible --name '^ORVILAN Inspector$' | head -1 || true)
    if [ -z "$inspector" ]; then
        echo "  NO INSPECTOR WINDOW after I" && status=1
    else
        echo "  I opened the inspector window"
        at_x=$((WIN_X + control_x))
        at_y=$((WIN_Y + bar_y))
        xdotool mousemove "$at_x" "$at_y"
        sleep 0.3
        xdotool mousemove $((at_x + 1)) $((at_y + 1))
        sleep 0.6
        shot "$flag-1-picking"
        xdotool click 1
        sleep 0.8
        shot "$flag-2-copied"
        xclip -o -selection clipboard >"$shots/$flag-copy.md" 2>/dev/null || true
        if grep -q -- "- Element ID: \`$flag-" "$shots/$flag-copy.md"; then
            echo "  copied $(grep -m1 -- '- Element ID:' "$shots/$flag-copy.md")"
        else
            echo "  THE PICK COPIED NOTHING OF THE WINDOW" && status=1
        fi
        xdotool windowactivate --sync "$window" key Escape
        sleep 0.8
        if xdotool search --onlyvisible --name '^ORVILAN Inspector$' >/dev/null; then
            echo "  ESCAPE LEFT THE INSPECTOR OPEN" && status=1
        else
            echo "  Escape ended the inspection"
        fi
    fi
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=
done
exit $status
