#!/usr/bin/env bash
# Runs the real plan window on a virtual display over a fixture home (scripts/plan-fixture-home.py): Claude
# Code, Codex (plain and zstd) and MYRDcode sessions with checklists and plan files, a git repository that is
# the plan's evidence and a stand-in for gh on PATH. First alone ("--plan"): the live session is written to
# while the window runs, so its steps advance and its estimate moves; an archived rollout is peeked from the
# tree; the session's plan is read and its phases checked against git and gh, gh answering with recorded
# JSON, failing, then hanging past its deadline. Then from the main window (Ctrl+Shift+P), which closes it
# when it quits. Screenshots are read from the frame buffer (see scripts/xvfb-runtime-log.sh for why). Needs
# Xvfb, openbox, xdotool, git, zstd and python3.
#   scripts/xvfb-plan-window.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
here=$(dirname "$(realpath "$0")")
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"

python3 "$here/plan-fixture-home.py" make "$home"
export PATH="$home/bin:$PATH"
export TZ=UTC

xvfb_start 160 1600x1000

shot() {
    sleep "${2:-0.6}"
    xvfb_screenshot "$shots/$1.png"
    echo "  screenshot $shots/$1.png"
}
status=0
check() { if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; status=1; fi; }

# Where things are in the plan window, from its top left: the title bar (34) and controls (44) above the
# body; the sidebar's tree rows are 28 high below the LIVE entry, the PROJECTS line and the filter.
at() { xdotool mousemove --window "$plan" "$1" "$2"; }
click_at() { at "$1" "$2"; sleep 0.2; xdotool click 1; sleep 0.4; }
tree_row() { click_at 140 $((213 + 28 * $1)); }
keys() { xdotool windowactivate --sync "$plan" key "$@"; sleep 0.4; }

echo "1. --plan alone, following the newest session"
HOME=$home "$binary" --plan >"$home/plan.out" 2>&1 &
app=$!
plan=$(xdotool search --sync --onlyvisible --name '^ORVILAN Plan$' | head -1)
xdotool windowmove "$plan" 100 60 windowsize "$plan" 1400 900
sleep 3
shot 1-live-plan 1
for step in 2 3; do
    python3 "$here/plan-fixture-home.py" append "$home" "$step"
    shot "2-live-step-$step-done" 2
done

echo "2. the tree: an archived Codex rollout peeked"
# Rows: the project, then its sessions newest first (the followed one open on its plan file): Claude Code,
# its plan, MYRDcode, the plain Codex rollout, the archived (zstd) one.
for row in 1 2 3 4 5; do
    at 140 $((213 + 28 * row))
    sleep 0.8
    shot "3-tree-row-$row" 0
done
tree_row 5
shot 4-peek 2
click_at 140 108
shot 5-back-to-live 1

echo "3. the session's plan and its phases"
keys l
# The followed session's plan file, in the tree below it.
tree_row 2
shot 6-plan-reader 1
keys p
shot 7-phases-checking 1
sleep 12
shot 8-phases-gh-json 0
keys Down Return
shot 9-phase-open 1
echo "  gh list runs: $(grep -c "pr list" "$home/gh-calls.log" 2>/dev/null || echo 0)"

echo "4. gh failing, then hanging"
echo fail >"$home/gh-mode"
# The summary card's refresh button at its right, and its gh chip, whose tooltip says what gh answered.
refresh_x=$((1400 - 16 - 14 - 14))
click_at "$refresh_x" 250
sleep 6
at 415 250
shot 10-phases-gh-failed 1.5
echo hang >"$home/gh-mode"
click_at "$refresh_x" 250
sleep 36
at 415 250
shot 11-phases-gh-hung 1.5

echo "5. closed by Escape: the run ends"
keys Escape
wait "$app" && code=0 || code=$?
check "--plan exited 0 when its window closed" "[ $code -eq 0 ]"
check "its place was kept" "[ -s $home/.local/share/ORVILAN-preview/plan-window.json ]"

echo "6. from the main window"
HOME=$home "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 1
xdotool windowactivate --sync "$main" key ctrl+shift+p
plan=$(xdotool search --sync --onlyvisible --name '^ORVILAN Plan$' | head -1)
sleep 3
eval "$(xdotool getwindowgeometry --shell "$plan")"
echo "  plan window at $X,$Y size ${WIDTH}x$HEIGHT (its saved place)"
shot 12-from-main-window 1
xdotool windowactivate --sync "$main" key ctrl+shift+p
sleep 0.5
check "asked again: still one plan window" "[ $(xdotool search --onlyvisible --name '^ORVILAN Plan$' | wc -l) -eq 1 ]"
xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
check "the plan window went with the main window" "! xdotool search --onlyvisible --name '^ORVILAN Plan$' >/dev/null"
echo "done, status $status"
exit $status
