#!/usr/bin/env bash
# Runs the real live diff window on a virtual display while a script writes a Claude Code session: first
# alone ("--live-diff"), then from the main window's toggle (Ctrl+Shift+D). Each edit the session gains
# is typed in, coloured and shown with its file badge; the run steps the speed, pauses, opens the
# session picker, copies a row in select mode (the clipboard read back with xclip), replays a sensitive
# edit, a 20,000-line file and a megabyte-long line, and prints the frame trace the window wrote
# meanwhile. Screenshots come from the virtual display's frame buffer (see xvfb-runtime-log.sh).
# Needs Xvfb, openbox, xdotool, xclip and python3.
#   scripts/xvfb-live-diff.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
here=$(dirname "$(realpath "$0")")
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
transcript=$home/.claude/projects/-home-dev-demo/5f1d7c2e-8a41-4b3e-9c0d-1e2f3a4b5c6d.jsonl
place=$home/.local/share/ORVILAN-preview/live-diff-window.json
trace=$shots/frame-trace.txt
mkdir -p "$(dirname "$transcript")"

xvfb_start 150
session() { python3 "$here/live-diff-session.py" "$transcript" "$1"; }
key() { xdotool windowactivate --sync "$ide" key "$@"; sleep 0.3; }
# A point of the window, from its top left corner.
click_at() { xdotool mousemove --window "$ide" "$1" "$2" click 1; sleep 0.4; }
status=0

echo "1. --live-diff on a session with a prompt and one edit (an older session of another project beside it)"
older=$home/.claude/projects/-home-dev-older/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.jsonl
mkdir -p "$(dirname "$older")"
python3 "$here/live-diff-session.py" "$older" start
touch -d '3 hours ago' "$older"
session start
HOME=$home ORVILAN_FRAME_TRACE=1 "$binary" --live-diff 2>"$trace" &
app=$!
ide=$(xdotool search --sync --onlyvisible --name '^ORVILAN IDE$' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$ide")"
echo "  window at $X,$Y size ${WIDTH}x$HEIGHT"
shot 01-followed

echo "2. a created TypeScript file is typed in, then coloured"
session lexer
sleep 0.6
shot 02-typing
sleep 3
shot 03-typed

echo "3. a Rust update: removed rows cleared, added rows typed"
session update
sleep 0.4
shot 04-update-typing
sleep 2.5
shot 05-update-done

echo "4. a sensitive file: shown redacted and never coloured"
session secret
sleep 2.5
shot 06-sensitive

echo "5. speed steps up to 20x and pause"
key bracketright bracketright bracketright bracketright
key space
shot 07-paused-20x
key space

echo "6. the session picker"
click_at 40 56
sleep 1
shot 08-picker
key Escape

echo "7. select mode: a click on a row copies it, a Shift-click a range"
key s
# The rows of the .env edit lie under the title bar, the controls, the header and the prompt caption.
click_at 700 170
xclip -o -selection clipboard >"$shots/clipboard-row.txt" 2>/dev/null || echo "  (no clipboard text)"
echo "  clipboard: $(head -1 "$shots/clipboard-row.txt")"
xdotool keydown shift; click_at 700 192; xdotool keyup shift
xclip -o -selection clipboard >"$shots/clipboard.txt" 2>/dev/null || echo "  (no clipboard text)"
echo "  clipboard: $(head -1 "$shots/clipboard.txt")"
shot 09-copied
key s

echo "8. a 20,000-line file and a megabyte-long line"
session huge
sleep 0.5
shot 10-huge-typing
sleep 4
shot 11-huge-done
session long-line
sleep 1
shot 12-long-line
sleep 3
echo "  frame trace while they played (the last reports):"
grep -E "window|spans" "$trace" | tail -6 | sed 's/^/    /'

echo "9. moved, then closed by the window manager: the process ends and the place is kept"
xdotool windowsize --sync "$ide" 900 600 windowmove --sync "$ide" 660 260
sleep 0.5
xdotool windowactivate --sync "$ide" key alt+F4
if wait "$app"; then echo "  exit status 0"; else echo "  EXIT STATUS $?" && status=1; fi
echo "  place file: $(tr -d '\n ' <"$place")"

echo "10. from the main window: Ctrl+Shift+D opens it where it was"
HOME=$home "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 1
xdotool windowactivate --sync "$main" key ctrl+shift+d
ide=$(xdotool search --sync --onlyvisible --name '^ORVILAN IDE$' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$ide")"
echo "  window at $X,$Y size ${WIDTH}x$HEIGHT"
xdotool windowraise "$ide"
sleep 0.5
shot 13-from-main
session more
sleep 0.8
shot 14-from-main-typing
xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
echo "done, status $status"
exit $status
