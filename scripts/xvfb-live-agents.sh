#!/usr/bin/env bash
# Runs the real canvas ("--canvas") on a virtual display with agent access on, while a Claude Code
# transcript and a Codex rollout are written into the test home: the agents button counts both live
# sessions and their pointers glide to the cards of what they do. Then the real MCP client (the pinned
# @modelcontextprotocol/sdk) as a granted Claude Code agent draws a diagram on the visible canvas (the
# drawing plays), pictures it, reads the screen of the terminal card its own card is connected to and says
# something to it within the pace; as a Codex client without grants it is refused. Screenshots come from
# the virtual display's frame buffer.
# Needs Xvfb, openbox, xdotool, node and the test tools (scripts/prepare-test-tools.sh); the frame buffer
# is written as PNG by scripts/xwd-to-png.py.
#   scripts/xvfb-live-agents.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
root=$(cd "$(dirname "$0")/.." && pwd)
sdk=${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-test-tools/mcp-sdk-1.32.2
[ -d "$sdk/node_modules/@modelcontextprotocol/sdk" ] || { echo "run scripts/prepare-test-tools.sh first"; exit 1; }
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
data=$home/.local/share/ORVILAN-preview
mkdir -p "$data/canvases" "$home/bin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
# Without a Secret Service the token is read from the settings file. Claude Code may read and draw; Codex
# has no grant at all.
cat > "$data/canvas-agents.json" <<JSON
{"enabled": true, "port": $port, "token": "$token", "claude": {"read": true, "act": true, "draw": true},
 "codex": {"read": false, "act": false, "draw": false}}
JSON

# The "claude" a terminal card runs here is an interactive shell with a prompt of its own: the card's
# agent, for the link tools to talk to.
cat > "$home/bin/claude" <<'SH'
#!/usr/bin/env bash
export PS1='claude> '
exec bash --norc --noprofile -i
SH
chmod +x "$home/bin/claude"
printf 'export PATH="$HOME/bin:$PATH"\n' > "$home/.profile"

# The canvas: the starter cards, the agent's terminal card (node 6) connected to a shell's card (node 7).
python3 - "$data/canvases/default.json" "$home" <<'PY'
import json, sys
folder = sys.argv[2]
nodes = []
def node(i, kind, rect, label=None):
    n = {"id": i, "kind": kind, "rect": dict(zip("xywh", rect)), "z": "a%d" % i}
    if label:
        n["label"] = label
    nodes.append(n)
node(1, {"type": "panel", "panel": "agent"}, (96, 72, 340, 424), "AGENT")
node(2, {"type": "panel", "panel": "git"}, (96, 520, 340, 200), "GIT")
node(3, {"type": "panel", "panel": "plan"}, (460, 72, 420, 520), "PLAN")
node(4, {"type": "panel", "panel": "ide"}, (904, 72, 640, 424), "IDE")
node(5, {"type": "panel", "panel": "tasks"}, (904, 520, 640, 200), "TASKS")
node(6, {"type": "terminal", "run": "claude", "cwd": folder}, (96, 760, 560, 300))
node(7, {"type": "terminal", "run": "shell", "cwd": folder}, (700, 760, 560, 300))
node(8, {"type": "connector", "from": {"node": 6, "anchor": {"x": 0.5, "y": 0.5}},
         "to": {"node": 7, "anchor": {"x": 0.5, "y": 0.5}}, "route": "straight"}, (0, 0, 0, 0))
json.dump({"version": 1, "format": "orvilan-canvas", "id": "default", "name": "Canvas", "next_id": 9,
           "nodes": nodes}, open(sys.argv[1], "w"))
PY

export HOME=$home CODEX_HOME=$home/codex PATH="$home/bin:$PATH"
claude=$home/.claude/projects/-w-orvilan/5f0c9d7e-1a2b-4c3d-9e8f-0a1b2c3d4e5f.jsonl
codex=$home/codex/sessions/2026/01/14/rollout-2026-01-14T10-00-00-019c8a59-e9dd-71f0-9ae3-000000000001.jsonl
mkdir -p "$(dirname "$claude")" "$(dirname "$codex")"

# The two sessions, as the agents write them: a prompt and a first step each, then one step every 0.8 s.
python3 - "$claude" "$codex" <<'PY'
import json, sys, time, datetime
def compact(value):
    return json.dumps(value, separators=(',', ':'))
claude, codex = sys.argv[1:3]
def stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'
base = {"isSidechain": False, "cwd": "/w/orvilan", "sessionId": "5f0c9d7e", "gitBranch": "live-agents"}
with open(claude, 'w') as f:
    f.write(compact({**base, "type": "user", "timestamp": stamp(), "message": {"role": "user", "content": "Show the agents on the canvas"}}) + "\n")
with open(codex, 'w') as f:
    f.write(compact({"timestamp": stamp(), "type": "session_meta", "payload": {"id": "019c8a59-e9dd-71f0-9ae3-000000000001", "cwd": "/w/codex-app"}}) + "\n")
    f.write(compact({"timestamp": stamp(), "type": "event_msg", "payload": {"type": "user_message", "message": "Port the parser"}}) + "\n")
    f.write(compact({"timestamp": stamp(), "type": "turn_context", "payload": {"cwd": "/w/codex-app", "model": "gpt-5.3-codex"}}) + "\n")
PY
python3 - "$claude" "$codex" <<'PY' &
import json, sys, time, datetime
def compact(value):
    return json.dumps(value, separators=(',', ':'))
claude, codex = sys.argv[1:3]
def stamp(ms):
    return datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'
claude_tools = [("Read", {"file_path": "/w/orvilan/src/canvas/agents/roster.cpp"}),
                ("Edit", {"file_path": "/w/orvilan/src/canvas/view/cursors.cpp", "old_string": "a", "new_string": "b"}),
                ("Grep", {"pattern": "Roster::live"}),
                ("Bash", {"command": "ninja -C build", "description": "Build the canvas"}),
                ("TodoWrite", {"todos": [{"content": "Feed the roster", "status": "in_progress", "activeForm": "Feeding the roster"}]})]
codex_tools = ["exec_command", "apply_patch", "update_plan"]
step = 0
while True:
    now = int(time.time() * 1000)
    base = {"isSidechain": False, "cwd": "/w/orvilan", "sessionId": "5f0c9d7e", "gitBranch": "live-agents", "timestamp": stamp(now)}
    name, tool_input = claude_tools[step % len(claude_tools)]
    usage = {"input_tokens": 10, "cache_creation_input_tokens": 500, "cache_read_input_tokens": 60000 + step * 900, "output_tokens": 180}
    with open(claude, 'a') as f:
        f.write(compact({**base, "type": "assistant", "message": {"model": "claude-opus-4-7", "id": "msg_t%d" % step, "role": "assistant",
            "content": [{"type": "thinking", "thinking": "**Placing the pointers**\nStep %d." % step}], "usage": usage}}) + "\n")
        f.write(compact({**base, "type": "assistant", "message": {"model": "claude-opus-4-7", "id": "msg_%d" % step, "role": "assistant",
            "content": [{"type": "tool_use", "id": "toolu_%d" % step, "name": name, "input": tool_input}], "usage": usage}}) + "\n")
        result = {**base, "type": "user", "message": {"role": "user", "content": [{"tool_use_id": "toolu_%d" % step, "type": "tool_result", "content": "ok"}]}}
        if name == "Edit":
            result["toolUseResult"] = {"filePath": tool_input["file_path"], "oldString": "a", "newString": "b",
                "structuredPatch": [{"oldStart": 12 + step, "oldLines": 1, "newStart": 12 + step, "newLines": 1, "lines": ["-a", "+b"]}]}
        f.write(compact(result) + "\n")
    with open(codex, 'a') as f:
        f.write(compact({"timestamp": stamp(now), "type": "response_item", "payload": {"type": "reasoning", "summary": [{"type": "summary_text", "text": "**Reading the grammar**"}], "content": None}}) + "\n")
        f.write(compact({"timestamp": stamp(now), "type": "response_item", "payload": {"type": "function_call", "name": codex_tools[step % 3], "arguments": "{\"cmd\":[\"ls\"]}", "call_id": "call_%d" % step}}) + "\n")
        f.write(compact({"timestamp": stamp(now), "type": "response_item", "payload": {"type": "function_call_output", "call_id": "call_%d" % step, "output": "done"}}) + "\n")
    step += 1
    time.sleep(0.8)
PY
xvfb_track $!

xvfb_start 159

status=0
check() { if eval "$1"; then echo "  ok: $2"; else echo "  FAILED: $2"; status=1; fi; }
# client CALLS [NAME]: the real MCP client; prints what it saw as one JSON object.
client() { node "$root/src/canvas/tests/mcp_client.mjs" "$sdk" "http://127.0.0.1:$port/canvas/rpc" "$token" "$1" "${2:-claude-code}"; }
summary() { python3 -c 'import json,sys; [print("  ", c["name"], "error" if c["isError"] else "ok", "|", " ".join(i.get("text","[picture]") for i in c["content"])[:400].replace("\n"," / ")) for c in json.load(sys.stdin)["calls"]]'; }

DBUS_SESSION_BUS_ADDRESS=disabled: "$binary" --canvas >"$home/app.log" 2>&1 &
app=$!
win=$(xdotool search --sync --onlyvisible --name '^ORVILAN Canvas$' | head -1)
sleep 4
shot 01-live-agents

echo "1. both live sessions on the roster, their pointers on the cards"
xdotool mousemove --window "$win" 748 64
sleep 1.5
shot 02-agents-button
xdotool mousemove --window "$win" 800 400
sleep 2
shot 03-pointers

# Start both terminal cards: their start buttons, beside the folder each card shows.
xdotool mousemove 622 674 click 1
sleep 0.5
xdotool mousemove 924 674 click 1
sleep 2.5
shot 04-terminals-running

echo "2. a granted Claude Code agent draws a diagram on the visible canvas"
diagram='[{"name":"canvas_create","arguments":{"items":[
 {"kind":"frame","name":"f","x":1300,"y":760,"w":560,"h":300,"text":"Live agents"},
 {"kind":"rect","name":"hub","x":1330,"y":820,"w":140,"h":70,"fill":"#1d3b53","text":"Session hub"},
 {"kind":"rect","name":"lanes","x":1330,"y":950,"w":140,"h":70,"fill":"#1d3b53","text":"Lanes hub"},
 {"kind":"diamond","name":"roster","x":1540,"y":870,"w":150,"h":100,"fill":"#4a3b1d","text":"Roster"},
 {"kind":"ellipse","name":"view","x":1740,"y":880,"w":100,"h":80,"fill":"#1d4a2b","text":"Canvas"},
 {"kind":"connector","from":"hub","to":"roster"},
 {"kind":"connector","from":"lanes","to":"roster"},
 {"kind":"arrow","x1":1690,"y1":920,"x2":1740,"y2":920}]}}]'
seen=$(client "$diagram")
echo "$seen" | summary
check '[[ "$seen" == *"\"isError\":false"* ]]' "canvas_create is answered without an error"
sleep 0.6
shot 05-drawing-plays
sleep 2.5
shot 06-drawing-done

echo "3. it pictures what it drew"
seen=$(client '[{"name":"canvas_capture","arguments":{"x":1280,"y":740,"w":600,"h":340}}]')
echo "$seen" | summary
echo "$seen" | python3 -c '
import base64, json, sys
for call in json.load(sys.stdin)["calls"]:
    for item in call["content"]:
        if item.get("type") == "image":
            open(sys.argv[1], "wb").write(base64.b64decode(item["data"]))' "$shots/07-capture.png"
check '[ -s "$shots/07-capture.png" ]' "canvas_capture hands back a PNG picture"

echo "4. it reads the linked terminal card's screen and says something to it, at the pace allowed"
seen=$(client '[{"name":"link_list","arguments":{"from":6}},{"name":"link_read","arguments":{"from":6,"to":7}},{"name":"link_tell","arguments":{"from":6,"to":7,"text":"echo hello from the agent"}},{"name":"link_tell","arguments":{"from":6,"to":7,"text":"echo too soon"}}]')
echo "$seen" | summary
check '[[ "$seen" == *"link_read"* ]]' "link_read is answered"
sleep 2
shot 08-linked-terminal

echo "5. a Codex client without grants is refused"
seen=$(client '[{"name":"canvas_describe","arguments":{}},{"name":"canvas_create","arguments":{"items":[{"kind":"rect","x":0,"y":0}]}}]' codex-cli)
echo "$seen" | summary
check '[ "$(echo "$seen" | grep -o "\"isError\":true" | wc -l)" -eq 2 ]' "both calls are refused"

sleep 1
shot 09-after
exit $status
