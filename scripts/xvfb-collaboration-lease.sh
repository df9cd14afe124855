#!/usr/bin/env bash
# Two instances of the real main window on one virtual display, each with its own HOME and its own
# Secret Service, sharing one CODEX_HOME whose model requests go to the loopback model stand-in
# (orvilan-fake-replies): "Hana" starts a Codex task, hosts a room behind a socat TLS proxy and "Ada" joins
# it (the upstream address for the proxy comes from COPY UPSTREAM). Then the task's controller lease: Ada,
# mirroring the task, is refused by the room while Hana controls it; Hana detaches it (her lease is
# released) and mirrors it; Ada's TAKE CONTROL now wins the lease, but her App Server cannot resume a task
# that Hana's App Server has loaded, so her task control gives the lease back; Hana's TAKE CONTROL takes
# it back and her task is writable again, and Ada is refused again. Screenshots of both windows at each
# step. Needs what scripts/xvfb-collaboration-room.sh needs,
# dbus-run-session and gnome-keyring-daemon, and the codex program of scripts/prepare-test-tools.sh.
#   scripts/xvfb-collaboration-lease.sh build/bin/orvilan-desktop build/src/codex/orvilan-fake-replies shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
fake_model=$(realpath "${2:?model stand-in}")
shots=$(realpath -m "${3:?folder for screenshots}")
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
mkdir -p "$shots"
# The X server, waited for, without a window manager; the run's private folder, screenshots and the
# exit, which stops every process the run tracks (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
work=$home
mkdir -p "$work/hana" "$work/ada" "$work/run-hana" "$work/run-ada" "$work/codex-home" \
    "$work/workspace" "$work/bin"
chmod 700 "$work/run-hana" "$work/run-ada"
ln -s "$codex_bin" "$work/bin/codex"

# The model stand-in: every answer of the run, in turn.
"$fake_model" "$work/codex-home" "Hana's plan: ship the release notes first." \
 "Back with Hana: notes merged." >"$work/model.out" &
xvfb_track $!
for _ in $(seq 50); do [ -s "$work/model.out" ] && break; sleep 0.1; done
echo "model stand-in at $(cat "$work/model.out")"

# The test CA and a certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=ORVILAN room test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -keyout "$work/server.key" -out "$work/server.pem" 2>/dev/null
proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
endpoint="wss://127.0.0.1:$proxy_port/room"

xvfb_start "${DISPLAY_NUMBER:-160}" 2600x760 bare

# Each instance: its own HOME, runtime folder and unlocked keyring; the handle comes from USER; one
# CODEX_HOME, so both App Servers see the same stored tasks.
launch() { # name user x -> window id
    local name=$1 user=$2 x=$3 before after id
    before=$(xdotool search --name '^ORVILAN$' 2>/dev/null | sort || true)
    HOME=$work/$name XDG_RUNTIME_DIR=$work/run-$name USER=$user SSL_CERT_FILE=$work/ca.pem \
        CODEX_HOME=$work/codex-home PATH=$work/bin:$PATH dbus-run-session -- bash -c \
        'echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0"' "$binary" \
        >"$work/$name.log" 2>&1 &
    xvfb_track $!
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
HANA=10
ADA=1310
# Points inside a window at (x, 20), 1280 x 720.
click() { xdotool mousemove $(($1 + $2)) $((20 + $3)) click 1; sleep "${4:-0.6}"; }
type_in() { xdotool type --delay 15 "$1"; }

# Both open the Chat mode's Codex source; their App Servers start.
for who in $HANA $ADA; do
    click "$who" 18 $((34 + 4 + 6 * 28 + 9 + 3 * 28 + 14))
    click "$who" 389 55
done
sleep 10
# Hana starts a task in the shared workspace and asks it something; the stand-in answers.
click $HANA 100 162 2
type_in "$work/workspace"
xdotool key Return
sleep 6
click $HANA 620 588
type_in "Plan the release"
xdotool key Return
sleep 5
shot lease-1-host-task

# Hana hosts the room; COPY UPSTREAM gives the loopback address the proxy forwards to; Ada joins.
click $HANA 18 701
click $ADA 18 701
click $HANA 238 433
type_in "$endpoint"
click $HANA 238 513 2
click $HANA 272 596
upstream=$(xclip -o -selection clipboard)
echo "the room listens on $upstream, proxied at $endpoint"
socat "OPENSSL-LISTEN:$proxy_port,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=$work/server.pem,key=$work/server.key" \
    "TCP:${upstream#ws://}" &
xvfb_track $!
sleep 1
click $HANA 126 596
invite=$(xclip -o -selection clipboard)
click $ADA 238 582
xdotool type --delay 2 "$invite"
click $ADA 238 622 3
shot lease-2-room

# Ada refreshes her stored tasks, mirrors Hana's task and asks for control: the room refuses.
click $HANA 405 224
click $ADA 405 224
click $ADA 97 203 3
click $ADA 93 374 3
click $ADA 407 686
click $ADA 407 686 3
click $ADA 18 701 1
shot lease-3-member-refused
click $ADA 405 224

# Hana detaches the task (her lease is released) and mirrors it; Ada asks again.
click $HANA 85 319 3
click $HANA 93 374 2
click $ADA 407 686
click $ADA 407 686 5
# Ada's diagnostics at the foot of her context panel.
scroll_context() {
    xdotool mousemove $((ADA + 1140)) $((20 + 600))
    for _ in $(seq 1 25); do xdotool click 5; done
    sleep 1
}
scroll_context
click $ADA 1134 627 1
scroll_context
shot lease-4-member-takes-the-lease

# Hana takes control back; Ada is refused again.
click $HANA 407 686
click $HANA 407 686 5
click $ADA 407 686
click $ADA 407 686 3
click $ADA 18 701 1
shot lease-5-host-controls-again

# Keys go to the window clicked last: a click on each popup's title gives it the keyboard.
click $ADA 100 214
xdotool key ctrl+q
sleep 2
click $HANA 100 224
xdotool key ctrl+q
sleep 4
echo "done"
