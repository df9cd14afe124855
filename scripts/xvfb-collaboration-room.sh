#!/usr/bin/env bash
# Two instances of the real main window on one virtual display, each with its own HOME: "Hana" hosts a
# room behind a socat TLS proxy whose certificate comes from a CA made here, "Ada" (who trusts that CA)
# joins with the invite text copied from the host's popup; both chat and type, then the host ends the
# room. Screenshots of both windows at each step. Needs Xvfb, xdotool, xclip, socat, openssl, ss and
# scripts/xwd-to-png.py; no window manager, so clicks reach the windows directly.
#   scripts/xvfb-collaboration-room.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
# The X server, waited for, without a window manager; the run's private folder, screenshots and the
# exit, which stops every process the run tracks (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
work=$home
mkdir -p "$work/hana" "$work/ada" "$work/run-hana" "$work/run-ada"
chmod 700 "$work/run-hana" "$work/run-ada"

# The test CA and a certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=ORVILAN room test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -keyout "$work/server.key" -out "$work/server.pem" 2>/dev/null
proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
endpoint="wss://127.0.0.1:$proxy_port/room"

xvfb_start 170 2600x760 bare

# Each instance: its own HOME and runtime folder; the handle comes from USER.
launch() { # name user x -> window id
    local name=$1 user=$2 x=$3 before after id
    before=$(xdotool search --name '^ORVILAN$' 2>/dev/null | sort || true)
    if [ "$name" = ada ]; then
        HOME=$work/$name XDG_RUNTIME_DIR=$work/run-$name USER=$user SSL_CERT_FILE=$work/ca.pem "$binary" &
    else
        HOME=$work/$name XDG_RUNTIME_DIR=$work/run-$name USER=$user "$binary" &
    fi
    xvfb_track $!
    eval "${name}_pid=$!"
    for _ in $(seq 100); do
        after=$(xdotool search --name '^ORVILAN$' 2>/dev/null | sort || true)
        id=$(comm -13 <(echo "$before") <(echo "$after") | head -1)
        [ -n "$id" ] && break
        sleep 0.2
    done
    [ -n "$id" ] || { echo "no window for $name" >&2; exit 1; }
    sleep 2
    xdotool windowmove "$id" "$x" 20
    eval "${name}_window=$id"
}
launch hana Hana 10
launch ada Ada 1310
sleep 1

HEIGHT=720
# Points inside a window at (x, 20), 1280 x 720.
click() { xdotool mousemove $(($1 + $2)) $((20 + $3)) click 1; sleep 0.5; }
HANA=10
ADA=1310
# The collaboration button is the last item at the foot of the rail, under Settings.
click $HANA 18 $((HEIGHT - 19))
click $ADA 18 $((HEIGHT - 19))
shot room-setup

# The host: the public endpoint, then HOST ROOM.
click $HANA 238 "${ENDPOINT_Y:-428}"
xdotool type --delay 10 "$endpoint"
click $HANA 238 "${HOST_Y:-508}"
sleep 2
# The room listens on loopback; the proxy forwards the public endpoint to it, as the user's own would.
upstream=$(ss -ltnpH | grep "pid=$hana_pid," | awk '{print $4}' | grep '^127\.0\.0\.1:' | head -1)
[ -n "$upstream" ] || { echo "the host listens nowhere" >&2; exit 1; }
echo "room listens on $upstream, proxied at $endpoint"
socat "OPENSSL-LISTEN:$proxy_port,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=$work/server.pem,key=$work/server.key" \
    "TCP:$upstream" &
xvfb_track $!
sleep 1
shot room-hosted

# COPY INVITE puts the invite text on the clipboard; the member types it into its invite field.
click $HANA "${COPY_X:-126}" "${COPY_Y:-596}"
invite=$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null || xclip -o -selection clipboard)
echo "invite: ${invite:0:40}… (${#invite} characters)"
click $ADA 238 "${INVITE_Y:-578}"
xdotool type --delay 2 "$invite"
click $ADA 238 "${JOIN_Y:-618}"
sleep 3
shot room-joined

# Ada types (the host sees her typing), then sends; Hana answers.
# A member's room view has no copy buttons, so its composer sits one row lower.
click $ADA 200 "${MEMBER_COMPOSER_Y:-587}"
xdotool type --delay 30 'hello from Ada'
sleep 0.5
shot room-typing
click $ADA "${SEND_X:-126}" "${MEMBER_SEND_Y:-634}"
sleep 1
click $HANA 200 "${COMPOSER_Y:-551}"
xdotool type --delay 10 'welcome, Ada'
click $HANA "${SEND_X:-126}" "${SEND_Y:-634}"
sleep 1.5
shot room-chat

# The host ends the room; the member is told so.
click $HANA "${END_X:-272}" "${END_Y:-634}"
sleep 2
shot room-ended

# Keys go to the window clicked last: a click on each popup's title gives it the keyboard.
click $ADA 100 214
xdotool key ctrl+q
sleep 1
click $HANA 100 214
xdotool key ctrl+q
set +e
wait "$hana_pid"
hana_code=$?
wait "$ada_pid"
ada_code=$?
echo "exit codes $hana_code $ada_code"
[ $hana_code -eq 0 ] && [ $ada_code -eq 0 ]
