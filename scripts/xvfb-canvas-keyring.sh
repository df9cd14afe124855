#!/usr/bin/env bash
# The canvas's agent token against a real keyring on a virtual display, in a private D-Bus session with
# gnome-keyring: a first start makes the token and keeps it in the keyring; the keyring is then locked
# and the canvas started again, so that the keyring's unlock prompt shows over a canvas that has already
# drawn; while it waits the access panel says so and no new token is made; the password typed into the
# prompt opens the keyring and the server starts with the same token, which the endpoint then takes.
# Last, with no Secret Service at all, the panel says that the token lasts until quit, and no file holds
# it. Needs Xvfb, openbox, xdotool, gnome-keyring (with gcr-prompter), secret-tool, gdbus and curl.
#   scripts/xvfb-canvas-keyring.sh build/bin/orvilan-desktop shots
set -euo pipefail
if [ -z "${ORVILAN_KEYRING_SESSION:-}" ]; then
    export ORVILAN_KEYRING_SESSION=1
    exec dbus-run-session -- bash "$0" "$@"
fi
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
data=$home/.local/share/ORVILAN-preview
access=$data/canvas-agents.json
keyring=$home/keyring
mkdir -p "$data" "$keyring"
SERVICE="ORVILAN canvas agent server"
ACCESS="782 64"

xvfb_start 170
# The keyring's prompter opens its window on this display.
dbus-update-activation-environment DISPLAY="$DISPLAY"
printf pw | XDG_DATA_HOME=$keyring gnome-keyring-daemon --unlock --components=secrets >/dev/null

status=0
check() { if eval "$1"; then echo "  ok: $2"; else echo "  FAILED: $2"; status=1; fi; }
start_canvas() {
    HOME=$home "$binary" --canvas >"$home/app.log" 2>&1 &
    app=$!
    xvfb_await_window '^ORVILAN Canvas$' 200 0.1 || fail "no canvas window"
    win=$window
}
close_canvas() {
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=
}
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.4; }
port() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$access" 2>/dev/null || echo 0; }
kept() { timeout 5 secret-tool lookup service "$SERVICE" account bearer-token 2>/dev/null || true; }
answer() { # the endpoint's HTTP status for a call with token $1
    curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $1" \
        -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
        --data '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' "http://127.0.0.1:$(port)/canvas/rpc" || true
}
wait_for() { # condition, tries of 0.2 s
    for _ in $(seq 1 "${2:-50}"); do eval "$1" && return 0; sleep 0.2; done
    return 1
}
collection_locked() {
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login \
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked | grep -q true
}

echo "1. first start, keyring open: a token is made and kept in the keyring"
printf '{"enabled": true}' >"$access"
start_canvas
check 'wait_for "[ -n \"\$(kept)\" ] && [ \"\$(port)\" != 0 ]"' "the token is in the keyring and the port saved"
# shellcheck disable=SC2034 # read inside the checks' eval
first=$(kept)
check '[ "$(answer "$first")" = 200 ]' "the endpoint takes it"
check '! grep -q token "$access"' "no file holds the token"
close_canvas

echo "2. the keyring locked, the canvas started again"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.Lock '[objectpath "/org/freedesktop/secrets/collection/login"]' >/dev/null
check 'collection_locked' "the keyring is locked"
start_canvas
check 'xvfb_await_window "Unlock" 100 0.1' "the keyring's unlock prompt shows"
sleep 1
shot 01-canvas-drawn-under-the-unlock-prompt
# The prompt holds the pointer while it shows; dismissed, the canvas goes on waiting without asking again.
xdotool windowactivate --sync "$window" key Escape
sleep 1
check '! xvfb_await_window "Unlock" 5 0.1' "the prompt is gone and not shown again"
xdotool windowactivate --sync "$win"
click $ACCESS
sleep 0.5
shot 02-access-panel-waiting-for-the-keyring
check '[ "$(answer "$first")" != 200 ]' "no server runs while the keyring is locked"
check 'collection_locked' "still locked: nothing was written to it"

echo "3. the keyring unlocked later, by another program's prompt: the same token is served"
timeout 60 secret-tool lookup service "$SERVICE" account bearer-token >/dev/null 2>&1 &
xvfb_track $!
check 'xvfb_await_window "Unlock" 100 0.1' "another program's unlock prompt shows"
# Typed as a user types: GTK ignores keys sent to a window directly.
xdotool windowactivate --sync "$window"
sleep 0.3
xdotool type --delay 80 pw
xdotool key Return
check 'wait_for "[ \"\$(answer \"$first\")\" = 200 ]" 60' "the endpoint takes the token agents were given"
check '[ "$(kept)" = "$first" ]' "the keyring holds the same token"
sleep 0.5
shot 03-access-panel-listening-with-the-kept-token
close_canvas

echo "4. no Secret Service at all"
rm -f "$access"
printf '{"enabled": true}' >"$access"
HOME=$home DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvilan-no-bus "$binary" --canvas >"$home/app.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN Canvas$' 200 0.1 || fail "no canvas window"
win=$window
sleep 1
click $ACCESS
sleep 0.5
shot 04-access-panel-without-a-keyring
check 'wait_for "[ \"\$(port)\" != 0 ]"' "the server runs and its port is saved"
check '[ "$(answer nothing)" = 401 ]' "it asks for the token"
check '! grep -q token "$access"' "no file holds the token"
check '! grep -q "dbus-launch" "$home/app.log"' "no raw D-Bus error"
close_canvas

exit $status
