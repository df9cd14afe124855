#!/usr/bin/env bash
# The command palette and the attention panel in the real main window on a virtual display: Ctrl+K opens
# the palette, typing ranks its rows, Enter runs the first one (the Journals panel), Escape closes a second
# opening; then the Chat mode (whose Velk panel reports its absent runtime) and the attention bell in the
# title bar, its failure row and the keyboard. A screenshot after each step, and the frame trace
# (ORVILAN_FRAME_TRACE, every 2 s) while the open panel rests. The X server and openbox are each waited
# for (scripts/xvfb-lib.sh). Needs Xvfb, openbox and xdotool.
#   scripts/xvfb-discovery.sh build/bin/orvilan-desktop shots [display number]
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
number=${3:-155}
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "$number"

HOME=$home XDG_DATA_HOME=$home/data ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_FRAME_TRACE=1 "$binary" \
    >>"$home/out.log" 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
xdotool windowactivate --sync "$main" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$main")"
sleep 1.5
here=$(cd "$(dirname "$0")" && pwd)

xdotool key --window "$main" ctrl+k
sleep 0.5
shot palette-open
xdotool type --delay 60 "journ"
sleep 0.5
shot palette-typed
xdotool key Return
sleep 0.5
shot palette-enter-journals
xdotool key ctrl+k
sleep 0.3
xdotool type --delay 60 "zzz"
sleep 0.3
shot palette-no-match
xdotool key Escape
sleep 0.5
shot palette-escaped

# Chat mode from the rail (six views of 28 px from y 38, a divider, then the modes; Chat is the fourth),
# then the bell: the third title-bar control after the density and search buttons.
xdotool mousemove $((X + 18)) $((Y + 34 + 4 + 6 * 28 + 9 + 3 * 28 + 14)) click 1
sleep 1
shot chat-mode
xdotool mousemove $((X + ${BELL_X:-82})) $((Y + 17)) click 1
sleep 0.7
shot attention-panel
: >"$home/out.log"
sleep 4.5
echo "frame trace while the open panel rested 4.5 s:"
grep -i "frame\|fps" "$home/out.log" | tail -n 6 || echo "  (no frame lines)"
xdotool key Down Return
sleep 0.7
shot attention-activated
xdotool key ctrl+q
set +e
wait $app
echo "exit code $?"
