#!/usr/bin/env bash
# Runs the real canvas ("--canvas") on a virtual display with agent access on, and has the real MCP client
# (the pinned @modelcontextprotocol/sdk) draw a small diagram: screenshots while the agent's pointer plays
# the drawing back show the boxes appearing one by one (the one being dragged out with its size badge),
# then the client asks for a picture of the diagram, which is saved beside the screenshots.
# Needs Xvfb, openbox, node and the test tools (scripts/prepare-test-tools.sh).
#   scripts/xvfb-agent-drawing.sh build/bin/orvilan-desktop shots [display number]
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
number=${3:-158}
mkdir -p "$shots"
root=$(cd "$(dirname "$0")/.." && pwd)
sdk=${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-test-tools/mcp-sdk-1.32.2
[ -d "$sdk/node_modules/@modelcontextprotocol/sdk" ] || { echo "run scripts/prepare-test-tools.sh first"; exit 1; }
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
data=$home/.local/share/ORVILAN-preview
mkdir -p "$data"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
# Without a Secret Service the token is read from the settings file.
cat > "$data/canvas-agents.json" <<JSON
{"enabled": true, "port": $port, "token": "$token", "claude": {"read": true, "draw": true}}
JSON

xvfb_start 200
status=0
check() { if eval "$1"; then echo "  ok: $2"; else echo "  FAILED: $2"; status=1; fi; }
client() { node "$root/src/canvas/tests/mcp_client.mjs" "$sdk" "http://127.0.0.1:$port/canvas/rpc" "$token" "$1"; }

HOME=$home DBUS_SESSION_BUS_ADDRESS=disabled: "$binary" --canvas >"$home/app.log" 2>&1 &
app=$!
for _ in $(seq 1 50); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    sleep 0.2
done
sleep 1.5
shot 01-canvas

echo "1. the agent draws three boxes and two arrows between them, in view of the user"
diagram='[{"name":"canvas_create","arguments":{"items":[
 {"kind":"connector","from":"plan","to":"build"},{"kind":"connector","from":"build","to":"check"},
 {"kind":"rect","name":"plan","x":0,"y":745,"w":200,"h":90,"text":"Plan","fill":"#2b3a55"},
 {"kind":"rect","name":"build","x":300,"y":745,"w":200,"h":90,"text":"Build","fill":"#2b553a"},
 {"kind":"rect","name":"check","x":600,"y":745,"w":200,"h":90,"text":"Check","fill":"#553a2b"}]}}]'
client "$diagram" >"$home/drawn.json" &
drawing=$!
# The client's own start takes a moment; then the show plays for about 2.4 s. (The boxes lie below the
# starter layout's cards, inside the first view.)
for at in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.25
    shot "02-drawing-$at"
done
wait $drawing
python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["calls"][0]; print("  ", "error" if c["isError"] else "ok", "|", c["content"][0]["text"][:300])' "$home/drawn.json"
check 'grep -q "\"isError\":false" "$home/drawn.json"' "the drawing was answered as made"
sleep 2
shot 03-drawn

echo "2. the agent asks for a picture of what it drew"
client '[{"name":"canvas_capture","arguments":{"x":-40,"y":705,"w":880,"h":170}}]' >"$home/captured.json"
python3 - "$home/captured.json" "$shots/04-capture.png" <<'PY'
import base64, json, sys
call = json.load(open(sys.argv[1]))["calls"][0]
for item in call["content"]:
    if item["type"] == "image":
        open(sys.argv[2], "wb").write(base64.b64decode(item["data"]))
        print("   picture saved to", sys.argv[2])
    else:
        print("  ", item["text"][:200])
PY
check '[ -s "$shots/04-capture.png" ]' "the capture answered a PNG"
exit $status
