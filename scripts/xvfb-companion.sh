#!/usr/bin/env bash
# Runs the real live diff and brain windows side by side ("--studio") on a virtual display while a script
# writes a Claude Code session: the avatar companion stands in the live diff window's empty stage and
# reacts to the agent's activity (reading, editing), moves into the corner portrait when an edit replays,
# hides into its orb on A (remembered in ide-companion.json); the brain window's C opens the cable overlay
# between the two windows without taking focus (remembered in cable.json), and a second start finds both
# preferences again. The companion's performance line (ORVILAN_COMPANION_PERF) goes to companion-perf.txt.
# Screenshots come from the virtual display's frame buffer (see xvfb-runtime-log.sh). A compositing
# manager (xcompmgr) is started when installed and NO_COMPOSITOR is unset: without one the overlay's
# transparent parts show black.
# Needs Xvfb, openbox, xdotool and python3.
#   scripts/xvfb-companion.sh build/bin/orvilan-desktop shots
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
data=$home/.local/share/ORVILAN-preview
perf=$shots/companion-perf.txt
mkdir -p "$(dirname "$transcript")"

xvfb_start 150 1920x1080
if [ -z "${NO_COMPOSITOR:-}" ] && command -v xcompmgr >/dev/null; then
    xcompmgr >/dev/null 2>&1 &
    xvfb_track $!
    echo "compositing manager: xcompmgr"
else
    echo "compositing manager: none (the overlay's transparent parts show black)"
fi
sleep 0.5
session() { python3 "$here/live-diff-session.py" "$transcript" "$1"; }
# An assistant message calling one tool, as Claude Code writes it: the activity the companion acts out.
tool() {
    python3 - "$transcript" "$1" <<'PY'
import json, sys, time, uuid
path, tool = sys.argv[1], sys.argv[2]
now = time.time()
stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now)) + ".%03dZ" % int((now % 1) * 1000)
message = {"id": "msg_" + uuid.uuid4().hex[:20], "role": "assistant", "model": "claude-opus-4-1",
           "content": [{"type": "tool_use", "id": "toolu_" + uuid.uuid4().hex[:20], "name": tool,
                        "input": {"file_path": "/home/dev/demo/src/lexer.ts"}}],
           "usage": {"input_tokens": 1200, "output_tokens": 300}}
line = {"parentUuid": None, "isSidechain": False, "userType": "external", "cwd": "/home/dev/demo",
        "sessionId": "5f1d7c2e-8a41-4b3e-9c0d-1e2f3a4b5c6d", "version": "2.1.7", "gitBranch": "main",
        "type": "assistant", "message": message, "uuid": str(uuid.uuid4()), "timestamp": stamp}
with open(path, "a", encoding="utf-8") as out:
    out.write(json.dumps(line, separators=(",", ":")) + "\n")
PY
}
focused() { xdotool getactivewindow 2>/dev/null || echo none; }
status=0
expect() { if [ "$1" = "$2" ]; then echo "  as expected: $3"; else echo "  EXPECTED $3 (got $1)" && status=1; fi; }

start_studio() {
    HOME=$home ORVILAN_COMPANION_PERF=1 "$binary" --studio 2>>"$perf" &
    app=$!
    brain=$(xdotool search --sync --onlyvisible --name '^ORVILAN Brain$' | head -1)
    ide=$(xdotool search --sync --onlyvisible --name '^ORVILAN IDE$' | head -1)
    sleep 1
    # The two windows side by side: the live diff window left, the brain window right, a gap between.
    xdotool windowsize --sync "$ide" 820 760 windowmove --sync "$ide" 20 60
    xdotool windowsize --sync "$brain" 860 760 windowmove --sync "$brain" 1040 60
    sleep 1
}

echo "1. --studio with no session yet: the companion stands in the empty stage, at rest"
start_studio
shot 01-standby

echo "2. a prompt, then the agent reads: the companion listens, then reads"
session start
sleep 0.3
tool Read
sleep 1.5
shot 02-reading
tool Grep
sleep 1
shot 03-reading-later

echo "3. an edit replays: the companion moves into the corner portrait"
session lexer
sleep 1.2
shot 04-portrait
tool Edit
sleep 1.5
shot 05-portrait-editing

echo "4. A hides it into its orb, and the preference is written"
xdotool windowactivate --sync "$ide" key a
sleep 1
shot 06-orb
echo "  ide-companion.json: $(tr -d '\n ' <"$data/ide-companion.json" 2>/dev/null || echo missing)"

echo "5. C in the brain window opens the cable overlay between the windows without taking focus"
xdotool windowactivate --sync "$brain"
sleep 0.3
before=$(focused)
xdotool key c
sleep 1.5
after=$(focused)
expect "$after" "$before" "the brain window keeps the focus"
overlay=$(xdotool search --name '^ORVILAN Cable$' | head -1 || true)
if [ -n "$overlay" ]; then
    eval "$(xdotool getwindowgeometry --shell "$overlay")"
    echo "  overlay at $X,$Y size ${WIDTH}x$HEIGHT"
else
    echo "  NO OVERLAY WINDOW" && status=1
fi
shot 07-cable
tool Read
session update
sleep 0.5
shot 08-cable-pulses
echo "  cable.json: $(tr -d '\n ' <"$data/cable.json" 2>/dev/null || echo missing)"

echo "6. quit and start again: the orb and the cable come back"
xdotool windowactivate --sync "$brain" key alt+F4
sleep 0.5
xdotool windowactivate --sync "$ide" key alt+F4 2>/dev/null || true
wait "$app" || true
start_studio
session more
sleep 1.5
shot 09-second-start
overlay=$(xdotool search --name '^ORVILAN Cable$' | head -1 || true)
expect "$([ -n "$overlay" ] && echo open || echo closed)" open "the cable overlay reopens with the brain window"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo "  companion performance lines:"
grep '^companion:' "$perf" | tail -4 | sed 's/^/    /'
echo "done, status $status"
exit $status
