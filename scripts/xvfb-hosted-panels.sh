#!/usr/bin/env bash
# Runs the real application on a virtual display over a fixture home (scripts/plan-fixture-home.py) whose
# Claude Code session works in a real git repository and is written to while the application runs, with a
# memory note that session wrote. It shows the pieces one window hosts from another feature: the brain
# window's plan panel filling its steps and its git card naming the session's repository; the plan and
# memory windows beside the canvas's plan and memory cards, which show the same; the memory window's
# "Written in a session · peek" opening the plan window; the canvas's chat card holding the main window's
# chat. Screenshots come from the frame buffer (scripts/xvfb-lib.sh). Needs Xvfb, openbox, xdotool, git and
# python3.
#   scripts/xvfb-hosted-panels.sh build/bin/orvilan-desktop shots
set -euo pipefail
# Tours would dim the windows and take their keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_DISABLE_SOUND=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
here=$(dirname "$(realpath "$0")")
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"

python3 "$here/plan-fixture-home.py" make "$home"
export HOME=$home PATH="$home/bin:$PATH" TZ=UTC
session=3f1e2d4c-5b6a-4789-8abc-def012345678
repo=$home/work/app
memory=$home/.claude/projects/$(printf '%s' "$repo" | sed 's/[^A-Za-z0-9]/-/g')/memory
mkdir -p "$memory"
cat >"$memory/MEMORY.md" <<'EOF'
# Memory index

- [Parser notes](parser_notes.md) – how the rewrite goes
EOF
cat >"$memory/parser_notes.md" <<EOF
---
name: Parser rewrite notes
description: Pratt parsing, errors with spans, one phase per branch
type: project
originSessionId: $session
---
The parser is rewritten by hand, one phase per branch; errors point at their spans.
EOF

xvfb_start 170 1600x1000
shot() {
    sleep "${2:-0.8}"
    xvfb_screenshot "$shots/$1.png"
    echo "  screenshot $shots/$1.png"
}
status=0
check() { if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; status=1; fi; }
await() { xdotool search --sync --onlyvisible --name "$1" | head -1; }
place() { xdotool windowmove --sync "$1" "$2" "$3" windowsize --sync "$1" "$4" "$5"; }
front() { xdotool windowactivate --sync "$1"; sleep 0.4; }
keys() { xdotool windowactivate --sync "$1" key "${@:2}"; sleep 0.5; }
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep "${4:-0.6}"; }

echo "1. the main window, then the brain window (Ctrl+Shift+B)"
"$binary" >"$home/app.out" 2>&1 &
app=$!
main=$(await '^ORVILAN$')
place "$main" 0 0 1600 1000
sleep 2
keys "$main" ctrl+shift+b
brain=$(await '^ORVILAN Brain$')
place "$brain" 0 0 1600 1000
sleep 4
shot 01-brain-plan-panel-and-git-card 0
for step in 2 3; do
    python3 "$here/plan-fixture-home.py" append "$home" "$step"
    shot "02-brain-plan-step-$step-done" 2.5
done

echo "2. the plan and memory windows, and the memory window's peek opening the plan window"
keys "$main" ctrl+shift+p
plan=$(await '^ORVILAN Plan$')
place "$plan" 0 0 1100 1000
sleep 3
shot 03-plan-window 0
keys "$main" ctrl+shift+m
memwin=$(await '^ORVILAN Memory$')
place "$memwin" 0 0 1400 1000
sleep 4
# The search field, under the sidebar's three entries (see scripts/xvfb-memory-window.sh), then the first
# tree row, which opens the note.
click_at "$memwin" 150 $((34 + 44 + 8 + 30 + 6 + 30 + 6 + 15))
xdotool type --delay 30 "parser"
sleep 0.8
click_at "$memwin" 100 $((194 + 14)) 1
shot 04-memory-reader-written-in-a-session 0
# Closing the plan window first: the peek must open it.
keys "$plan" Escape
sleep 1
check "the plan window closed" "! xdotool search --onlyvisible --name '^ORVILAN Plan\$' >/dev/null"
front "$memwin"
# "Written in a session · peek", under the note's description.
click_at "$memwin" 410 182 2
check "the peek opened the plan window" "xdotool search --onlyvisible --name '^ORVILAN Plan\$' >/dev/null"
shot 05-peek-opened-the-plan-window 1

echo "3. the canvas in the main window (Ctrl+Shift+K): its plan, memory and chat cards"
for window in $(xdotool search --onlyvisible --name '^ORVILAN (Plan|Memory|Brain)$'); do
    xdotool windowminimize "$window" 2>/dev/null || true
done
keys "$main" ctrl+shift+k
sleep 3
shot 06-canvas-starter-cards 0
# The canvas's palette beside the rail, 26 px an item: agent, plan, memory, IDE, tasks, telemetry, git, brain,
# chat.
palette_item() { click_at "$main" 67 $((342 + 26 * $1 + 13)) 2; }
# Each card added is selected: Delete takes it away again, so the next one shows alone over the others.
palette_item 2
shot 07-canvas-memory-card 2
keys "$main" Delete
palette_item 8
shot 08-canvas-chat-card 2
keys "$main" Delete
python3 "$here/plan-fixture-home.py" append "$home" 4
shot 09-canvas-plan-card-step-4-done 3

xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
app=
echo "done, status $status"
exit "$status"
