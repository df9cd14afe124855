#!/usr/bin/env bash
# Runs the real canvas ("--canvas") on a virtual display with agent access on, and has the real MCP client
# (the pinned @modelcontextprotocol/sdk) open a browser card: the call must be answered at once with the
# reason there is no page, and the card must show this platform's sentence with "Try again". The card's
# page-size button is clicked on the way. Screenshots come from the virtual display's frame buffer.
# Needs Xvfb, openbox, xdotool, node and the test tools (scripts/prepare-test-tools.sh).
#   scripts/xvfb-browser-card.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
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
{"enabled": true, "port": $port, "token": "$token", "claude": {"read": true, "act": true, "draw": true}}
JSON

xvfb_start 170

status=0
check() { if eval "$1"; then echo "  ok: $2"; else echo "  FAILED: $2"; status=1; fi; }
client() { node "$root/src/canvas/tests/mcp_client.mjs" "$sdk" "http://127.0.0.1:$port/canvas/rpc" "$token" "$1"; }

HOME=$home DBUS_SESSION_BUS_ADDRESS=disabled: "$binary" --canvas >"$home/app.log" 2>&1 &
app=$!
win=$(xdotool search --sync --onlyvisible --name '^ORVILAN Canvas$' | head -1)
sleep 1.5
shot 01-canvas

echo "1. the real MCP client opens a browser card"
started=$(date +%s%N)
seen=$(client '[{"name":"browser_open","arguments":{"url":"https://example.com"}}]')
took=$(( ($(date +%s%N) - started) / 1000000 ))
echo "$seen" | python3 -c 'import json,sys; [print("  ", c["name"], "error" if c["isError"] else "ok", "|", " ".join(i.get("text","") for i in c["content"])[:300]) for c in json.load(sys.stdin)["calls"]]' 
echo "  the whole client session took ${took} ms"
check '[[ "$seen" == *"\"tools\":[\"browser_list\""* ]]' "the tool list begins with the browser tools"
check '[[ "$seen" == *"A browser card needs Windows and its WebView2 runtime."* ]]' "browser_open is answered with the reason there is no page"
check '[ "$took" -lt 5000 ]' "answered at once (under 5 s for the whole client session)"

sleep 1
sleep 1
shot 02-browser-card

echo "2. the card's page-size button: Desktop to Tablet, the card narrowed to fit"
# The new card sits in the middle of the view; its page-size button is the bar's second button from the right.
xdotool mousemove 1125 263 click 1
sleep 1
shot 03-tablet

echo "3. browser_list and a read call answer at once"
started=$(date +%s%N)
seen=$(client '[{"name":"browser_list","arguments":{}},{"name":"browser_read","arguments":{}}]')
took=$(( ($(date +%s%N) - started) / 1000000 ))
echo "$seen" | python3 -c 'import json,sys; [print("  ", c["name"], "error" if c["isError"] else "ok", "|", " ".join(i.get("text","") for i in c["content"])[:300]) for c in json.load(sys.stdin)["calls"]]' 
check '[[ "$seen" == *"Browser cards on the canvas: 1."* ]]' "browser_list lists the card"
check '[[ "$seen" == *"The card has no page: "* ]]' "a job is answered with the problem text"
check '[ "$took" -lt 5000 ]' "answered at once (${took} ms)"

exit $status
