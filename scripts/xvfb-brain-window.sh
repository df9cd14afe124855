#!/usr/bin/env bash
# Runs the real brain window on a virtual display with a fixture home where a Claude Code session, a Codex
# rollout and a MYRDcode session are written while it runs: "--brain" first, then the main window's brain
# toggle (Ctrl+Shift+B). The Claude Code session starts a background shell command that really runs; the
# script opens the TASKS panel, opens that task, stops it through the stop dialog and checks that its whole
# process tree has ended. Screenshots go to the folder given, read from the frame buffer. Needs Xvfb,
# openbox, xdotool and python3 (with sqlite3).
#   scripts/xvfb-brain-window.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
shots=$(realpath "$shots")
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
task=

xvfb_start 160 1600x1000
shot() {
    sleep 0.3
    xvfb_screenshot "$shots/$1.png"
    echo "  screenshot $shots/$1.png"
}

export HOME=$home CODEX_HOME=$home/codex ORVILAN_MYRD_HOME=$home/myrd
claude=$home/.claude/projects/-w-orvilan/5f0c9d7e-1a2b-4c3d-9e8f-0a1b2c3d4e5f.jsonl
codex=$home/codex/sessions/2026/01/14/rollout-2026-01-14T10-00-00-019c8a59-e9dd-71f0-9ae3-000000000001.jsonl
myrd=$home/myrd/cli/db/db.sqlite
output=$home/claude-tasks/tasks/bkdemo.output
mkdir -p "$(dirname "$claude")" "$(dirname "$codex")" "$(dirname "$myrd")" "$(dirname "$output")"
: >"$output"

# The three sessions: each one prompt and a first step, then one more step every 0.6 s from the writer.
python3 - "$claude" "$codex" "$myrd" "$output" <<'PY'
import json, sqlite3, sys, time, datetime
# The agents write compact JSON lines, and the readers look for their keys as written.
def compact(value):
    return json.dumps(value, separators=(',', ':'))
claude, codex, myrd, output = sys.argv[1:5]
def stamp(ms=None):
    ms = int(time.time() * 1000) if ms is None else ms
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'
base = {"isSidechain": False, "cwd": "/w/orvilan", "sessionId": "5f0c9d7e", "gitBranch": "brain-window"}
with open(claude, 'w') as f:
    f.write(compact({**base, "type": "user", "timestamp": stamp(), "message": {"role": "user", "content": "Make the brain window show every agent"}}) + "\n")
    f.write(compact({**base, "type": "assistant", "timestamp": stamp(), "message": {"model": "claude-opus-4-7", "id": "msg_bk", "role": "assistant",
        "content": [{"type": "tool_use", "id": "toolu_bk", "name": "Bash", "input": {"command": "while :; do date; sleep 1; done", "description": "Watch the build", "run_in_background": True}}],
        "usage": {"input_tokens": 12, "cache_creation_input_tokens": 400, "cache_read_input_tokens": 61000, "output_tokens": 240}}}) + "\n")
    f.write(compact({**base, "type": "user", "timestamp": stamp(), "message": {"role": "user", "content": [{"tool_use_id": "toolu_bk", "type": "tool_result",
        "content": "Command running in background with ID: bkdemo. Output is being written to: " + output, "is_error": False}]},
        "toolUseResult": {"stdout": "", "stderr": "", "interrupted": False, "isImage": False, "backgroundTaskId": "bkdemo"}}) + "\n")
with open(codex, 'w') as f:
    f.write(compact({"timestamp": stamp(), "type": "session_meta", "payload": {"id": "019c8a59-e9dd-71f0-9ae3-000000000001", "cwd": "/w/codex-app"}}) + "\n")
    f.write(compact({"timestamp": stamp(), "type": "event_msg", "payload": {"type": "user_message", "message": "Port the parser"}}) + "\n")
    f.write(compact({"timestamp": stamp(), "type": "turn_context", "payload": {"cwd": "/w/codex-app", "model": "gpt-5.3-codex"}}) + "\n")
db = sqlite3.connect(myrd)
db.executescript("""
CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, task_type TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER);
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);
CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, time_updated INTEGER, sequence INTEGER, data TEXT);
""")
now = int(time.time() * 1000)
db.execute("INSERT INTO session VALUES ('sess_demo', NULL, '/w/myrd-app', 'Tidy the schema', NULL, ?, ?, NULL)", (now, now))
db.commit()
PY

# The writer: every 0.6 s one step of each agent, for as long as the run lasts.
python3 - "$claude" "$codex" "$myrd" <<'PY' &
import json, sqlite3, sys, time, datetime
# The agents write compact JSON lines, and the readers look for their keys as written.
def compact(value):
    return json.dumps(value, separators=(',', ':'))
claude, codex, myrd = sys.argv[1:4]
def stamp(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'
claude_tools = [("Read", {"file_path": "src/brain/rarar/brain_window.cpp"}), ("Edit", {"file_path": "src/brain/rarar/lane_strip.cpp", "old_string": "a", "new_string": "b"}),
                ("Grep", {"pattern": "LaneStrip"}), ("Bash", {"command": "ninja -C build"})]
codex_tools = ["exec_command", "apply_patch", "exec_command", "update_plan"]
myrd_tools = ["read", "edit", "bash", "grep"]
db = sqlite3.connect(myrd)
step = 0
context = 62000
while True:
    now = int(time.time() * 1000)
    base = {"isSidechain": False, "cwd": "/w/orvilan", "sessionId": "5f0c9d7e", "gitBranch": "brain-window", "timestamp": stamp(now)}
    name, tool_input = claude_tools[step % 4]
    context += 1500
    usage = {"input_tokens": 10, "cache_creation_input_tokens": 500, "cache_read_input_tokens": context, "output_tokens": 180 + step}
    with open(claude, 'a') as f:
        if step % 5 == 0:
            f.write(compact({**base, "type": "assistant", "message": {"model": "claude-opus-4-7", "id": "msg_t%d" % step, "role": "assistant",
                "content": [{"type": "thinking", "thinking": "**Checking the lanes**\nThe strip needs one chip per live session; step %d." % step}], "usage": usage}}) + "\n")
        f.write(compact({**base, "type": "assistant", "message": {"model": "claude-opus-4-7", "id": "msg_%d" % step, "role": "assistant",
            "content": [{"type": "tool_use", "id": "toolu_%d" % step, "name": name, "input": tool_input}], "usage": usage}}) + "\n")
        f.write(compact({**base, "type": "user", "message": {"role": "user", "content": [{"tool_use_id": "toolu_%d" % step, "type": "tool_result", "content": "ok"}]}}) + "\n")
    with open(codex, 'a') as f:
        f.write(compact({"timestamp": stamp(now), "type": "response_item", "payload": {"type": "reasoning", "summary": [{"type": "summary_text", "text": "**Reading the grammar**"}], "content": None}}) + "\n")
        f.write(compact({"timestamp": stamp(now), "type": "response_item", "payload": {"type": "function_call", "name": codex_tools[step % 4], "arguments": "{\"cmd\":[\"ls\"]}", "call_id": "call_%d" % step}}) + "\n")
        f.write(compact({"timestamp": stamp(now), "type": "response_item", "payload": {"type": "function_call_output", "call_id": "call_%d" % step, "output": "done"}}) + "\n")
        f.write(compact({"timestamp": stamp(now), "type": "event_msg", "payload": {"type": "token_count", "info": {"total_token_usage": {"input_tokens": 90000 + step * 900, "cached_input_tokens": 80000, "output_tokens": 3000 + step * 40, "reasoning_output_tokens": 900, "total_tokens": 93000 + step * 940},
            "last_token_usage": {"input_tokens": 90000 + step * 900, "cached_input_tokens": 80000, "output_tokens": 120, "reasoning_output_tokens": 40, "total_tokens": 90120 + step * 900}, "model_context_window": 258400}}}) + "\n")
    message = "msg_m%d" % step
    db.execute("INSERT INTO message VALUES (?, 'sess_demo', ?, ?, ?)", (message, now, now, compact({"role": "assistant", "modelID": "myrd-glm-5", "tokens": {"input": 30000 + step * 700, "output": 150, "reasoning": 40, "cache": {"read": 20000, "write": 100}}})))
    db.execute("INSERT INTO part VALUES (?, ?, 'sess_demo', ?, ?, ?, ?)", ("prt_r%d" % step, message, now, now, 0, compact({"type": "reasoning", "text": "Looking at the tables", "time": {"start": now}})))
    db.execute("INSERT INTO part VALUES (?, ?, 'sess_demo', ?, ?, ?, ?)", ("prt_t%d" % step, message, now, now + 1, 1, compact({"type": "tool", "tool": myrd_tools[step % 4], "callID": "c%d" % step,
        "state": {"status": "completed", "time": {"start": now, "end": now + 200}, "input": {"file_path": "db/schema.sql", "command": "sqlite3 db .schema"}}})))
    db.execute("UPDATE session SET time_updated = ? WHERE id = 'sess_demo'", (now,))
    db.commit()
    step += 1
    time.sleep(0.6)
PY
xvfb_track $!

# The background command the Claude Code session started: a shell that names its output file, with a child.
bash -c "while :; do date; sleep 1; done >> '$output' 2>&1" &
task=$!
sleep 1
echo "background task: shell $task, children: $(pgrep -P $task | tr '\n' ' ')"
status=0

run_brain() {
    "$binary" --brain >"$shots/brain-stdout.txt" 2>&1 &
    app=$!
    brain=$(xdotool search --sync --onlyvisible --name '^ORVILAN Brain$' | head -1)
    eval "$(xdotool getwindowgeometry --shell "$brain")"
    echo "  brain window at $X,$Y size ${WIDTH}x$HEIGHT"
}
key() { xdotool windowactivate --sync "$brain" key "$1"; sleep 0.5; }
# A point of the brain window, from its top-left corner.
at() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.6; }

echo "1. --brain, three agents written while it runs"
run_brain
sleep 5
shot 1-three-lanes
key a
sleep 1.5
shot 2-recent-all-agents
key a
key p
sleep 1
shot 3-tasks-panel
# The TASKS panel is the right-hand 300 px; its first card's header sits below the panel's header.
at $((WIDTH - 150)) 138
shot 4-task-open
at $((WIDTH - 262)) ${STOP_Y:-488}
shot 5-stop-dialog
# The dialog is centred in the window; STOP is the last button of its bottom row.
at $((WIDTH / 2 + 178)) ${CONFIRM_Y:-$((HEIGHT / 2 + 70))}
sleep 2
shot 6-stopped
if kill -0 "$task" 2>/dev/null; then
    echo "  FAILED: the background shell $task still runs"
    status=1
else
    echo "  the background shell and its children have ended"
    task=
fi
key ctrl+q || true
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

echo "2. the main window's brain toggle"
"$binary" >"$shots/main-stdout.txt" 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 1
xdotool windowactivate --sync "$main" key ctrl+shift+b
brain=$(xdotool search --sync --onlyvisible --name '^ORVILAN Brain$' | head -1)
sleep 4
xdotool windowraise "$brain"
shot 7-from-main-window
xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" 2>/dev/null || true
exit $status
