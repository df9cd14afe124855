#!/usr/bin/env bash
# Two instances of the real main window on one virtual display, each with its own HOME, D-Bus session,
# Secret Service and accessibility bus, and the loopback model stand-in (orvilan-fake-replies) answering
# the real pinned `codex app-server`. "Hana" starts a Codex task, publishes her owned App Server behind a
# socat TLS proxy (COPY PROXY UPSTREAM, then COPY CONTROLLER SETUP), and hosts a room behind another;
# "Ada" joins the room and imports Hana's controller grant, so that her REMOTE server is Hana's App
# Server. Ada mirrors the task and asks for control while Hana holds it: the room refuses, and the task
# view says why. Hana detaches the task; the refusal goes with her lease; Ada takes control, sends a
# message, and the task answers it; Hana, mirroring the task, reads Ada's message. Elements are found by
# their accessible role and name (scripts/atspi-walk.py over each instance's own bus) and pressed with
# the pointer; a screenshot of both windows at each step. Needs Xvfb, xdotool, xclip, socat, openssl,
# dbus-daemon, gnome-keyring, at-spi2-core, python3-pyatspi and the codex program of
# scripts/prepare-test-tools.sh.
#   scripts/xvfb-collaboration-lease.sh build/bin/orvilan-desktop build/src/codex/orvilan-fake-replies shots
set -euo pipefail
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
fake_model=$(realpath "${2:?model stand-in}")
shots=$(realpath -m "${3:?folder for screenshots}")
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
mkdir -p "$shots"
log() { echo "[$(date +%T)] $*"; }
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
work=$home
mkdir -p "$work/bin" "$work/workspace"
ln -s "$codex_bin" "$work/bin/codex"

# The model stand-in: Hana's turn, then Ada's.
mkdir -p "$work/codex-hana" "$work/codex-ada"
"$fake_model" "$work/codex-hana" "Hana's plan: ship the release notes first." \
    "Ada's change: the changelog is in." >"$work/model.out" &
xvfb_track $!
for _ in $(seq 50); do [ -s "$work/model.out" ] && break; sleep 0.1; done
[ -s "$work/model.out" ] || fail "the model stand-in did not start"
# Ada's own App Server, which she does not use here, gets the same model.
cp "$work/codex-hana/config.toml" "$work/codex-ada/config.toml"

# The test CA and a certificate for 127.0.0.1 signed by it; two public endpoints on free ports.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=ORVILAN room test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -keyout "$work/server.key" -out "$work/server.pem" 2>/dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
room_port=$(free_port)
codex_port=$(free_port)
room_endpoint="wss://127.0.0.1:$room_port/room"
codex_endpoint="wss://127.0.0.1:$codex_port"
proxy() { # port upstream-url
    socat "OPENSSL-LISTEN:$1,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=$work/server.pem,key=$work/server.key" \
        "TCP:${2#ws://}" &
    xvfb_track $!
    sleep 1
}

xvfb_start "${DISPLAY_NUMBER:-160}" 2600x760 bare

# Each instance: its own D-Bus session with an unlocked keyring and an accessibility bus.
session() { # name
    local name=$1 address
    mkdir -p "$work/$name" "$work/run-$name" "$work/keyring-$name"
    chmod 700 "$work/run-$name"
    address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/$name.dbus-pid")
    xvfb_track "$(cat "$work/$name.dbus-pid")"
    echo "$address" >"$work/$name.bus"
    echo pw | DBUS_SESSION_BUS_ADDRESS=$address XDG_DATA_HOME=$work/keyring-$name \
        gnome-keyring-daemon --unlock --components=secrets >/dev/null
    DBUS_SESSION_BUS_ADDRESS=$address XDG_RUNTIME_DIR=$work/run-$name \
        /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/$name.atspi.log" 2>&1 &
    xvfb_track $!
}
launch() { # name user x
    local name=$1 user=$2 x=$3 before after id
    before=$(xdotool search --name '^ORVILAN$' 2>/dev/null | sort || true)
    DBUS_SESSION_BUS_ADDRESS=$(cat "$work/$name.bus") HOME=$work/$name XDG_RUNTIME_DIR=$work/run-$name \
        USER=$user SSL_CERT_FILE=$work/ca.pem CODEX_HOME=$work/codex-$name PATH=$work/bin:$PATH \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" >"$shots/$name.log" 2>&1 &
    xvfb_track $!
    for _ in $(seq 150); do
        after=$(xdotool search --name '^ORVILAN$' 2>/dev/null | sort || true)
        id=$(comm -13 <(echo "$before") <(echo "$after") | head -1)
        [ -n "$id" ] && break
        sleep 0.2
    done
    [ -n "$id" ] || fail "no window for $name"
    sleep 2
    xdotool windowmove "$id" "$x" 20
    eval "${name}_window=$id"
}
session hana
session ada
launch hana Hana 10
launch ada Ada 1310
sleep 1

# AT-SPI over one instance's bus.
atspi() { # name args...
    local name=$1
    shift
    DBUS_SESSION_BUS_ADDRESS=$(cat "$work/$name.bus") XDG_RUNTIME_DIR=$work/run-$name \
        /usr/bin/python3 "$here/atspi-walk.py" "$@"
}
centre() { # name role label [seconds]
    local deadline=$((SECONDS + ${4:-10})) at
    while [ $SECONDS -le $deadline ]; do
        if at=$(atspi "$1" --wait 5 --centre "$2|$3" 2>/dev/null); then
            echo "$at"
            return 0
        fi
        sleep 0.5
    done
    return 1
}
press() { # name role label [seconds] [pause]
    local at
    at=$(centre "$1" "$2" "$3" "${4:-10}") || fail "$1: no $2 named '$3'"
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    sleep "${5:-1}"
}
# Waits until the instance's tree has a line matching the pattern.
wait_tree() { # name pattern [seconds]
    local deadline=$((SECONDS + ${3:-30}))
    while [ $SECONDS -le $deadline ]; do
        atspi "$1" --dump "$work/$1-tree.txt" >/dev/null 2>&1 || true
        grep -qE "$2" "$work/$1-tree.txt" && return 0
        sleep 1
    done
    return 1
}
dump() { atspi "$1" --dump "$shots/tree-$1-$2.txt" >/dev/null 2>&1 || true; }
type_in() { xdotool type --delay 15 "$1"; }
# The context panel of an instance, scrolled to its end (its controller setup).
scroll_context() { # window-x
    xdotool mousemove $(($1 + 1140)) $((20 + 400))
    for _ in $(seq 1 25); do xdotool click 5; done
    sleep 1
}
HANA=10
ADA=1310

log "both open the Chat mode's Codex source; their App Servers start"
for who in hana ada; do
    atspi "$who" --press "page tab|Chat mode" >/dev/null || fail "$who: no Chat mode on the rail"
    sleep 1
    press "$who" "page tab" "CODEX" 10 2
done
wait_tree hana "READY|Ready" 60 || log "Hana's App Server did not report Ready within 60 s"
dump hana codex-ready
dump ada codex-ready

log "Hana starts a task and asks it something; the stand-in answers"
press hana "push button" "NEW TASK" 10 2
type_in "$work/workspace"
xdotool key Return
wait_tree hana "Attached Codex task" 30 || log "no attached task after NEW TASK"
press hana "text" "Message Codex about the active task…" 10 0.5
type_in "Plan the release"
xdotool key Return
wait_tree hana "Hana's plan" 60 || log "no answer to Hana's message"
shot lease-1-host-task

log "Hana publishes her App Server: the proxy upstream, then the controller grant"
scroll_context $HANA
press hana "push button" "COPY PROXY UPSTREAM" 10 1
upstream=$(xclip -o -selection clipboard)
log "Hana's App Server listens on $upstream, proxied at $codex_endpoint"
proxy "$codex_port" "$upstream"
press hana "text" "wss://proxy.example.com/codex" 10 0.5
type_in "$codex_endpoint"
press hana "push button" "COPY CONTROLLER SETUP" 10 1
shot lease-2-publish-prompt
xdotool key Return
sleep 1
grant=$(xclip -o -selection clipboard)
case $grant in orvilan-codex-v1:*) ;; *) fail "no controller grant on the clipboard: $grant" ;; esac
dump hana published

# Points inside a window at (x, 20), 1280 x 720: the room popup, as scripts/xvfb-collaboration-room.sh
# finds it.
click() { xdotool mousemove $(($1 + $2)) $((20 + $3)) click 1; sleep "${4:-0.6}"; }

log "Hana hosts the room behind the proxy; Ada joins with the invite"
click $HANA 18 701
click $ADA 18 701
click $HANA 238 433
type_in "$room_endpoint"
click $HANA 238 513 2
click $HANA 272 596
room_upstream=$(xclip -o -selection clipboard)
log "the room listens on $room_upstream, proxied at $room_endpoint"
proxy "$room_port" "$room_upstream"
click $HANA 126 596
invite=$(xclip -o -selection clipboard)
click $ADA 238 582
xdotool type --delay 2 "$invite"
click $ADA 238 622 3
shot lease-3-room
click $HANA 18 701
click $ADA 18 701

log "Ada imports Hana's controller grant: her REMOTE server is Hana's App Server"
scroll_context $ADA
press ada "text" "orvilan-codex-v1:…" 10 0.5
xdotool type --delay 2 "$grant"
press ada "text" "Absolute working directory on remote server" 10 0.5
type_in "$work/workspace"
press ada "push button" "IMPORT REMOTE" 10 1
shot lease-4-import-prompt
xdotool key Return
wait_tree ada "REMOTE" 30 || true
sleep 5
dump ada imported

log "Ada mirrors Hana's task and asks for control while Hana holds it"
press ada "push button" "REFRESH" 10 3 || true
press ada "push button" "MIRROR" 20 4
press ada "push button" "TAKE CONTROL" 10 1
press ada "push button" "CONFIRM CONTROL" 10 2
wait_tree ada "Another ORVILAN peer holds this task lease" 20 || fail "Ada's task view shows no refusal"
shot lease-5-member-refused
dump ada refused

log "Hana detaches the task; her lease goes, and Ada's refusal with it"
press hana "push button" "DETACH" 10 3
lifted=
for _ in $(seq 20); do
    atspi ada --dump "$work/ada-tree.txt" >/dev/null 2>&1 || true
    grep -q "Another ORVILAN peer holds this task lease" "$work/ada-tree.txt" || { lifted=1; break; }
    sleep 1
done
[ -n "$lifted" ] || fail "Ada's refusal stayed after Hana let the task go"
shot lease-6-host-detached

log "Ada takes control, and what she sends reaches the task through Hana's App Server"
press ada "push button" "TAKE CONTROL" 10 1
press ada "push button" "CONFIRM CONTROL" 10 3
press ada "text" "Message Codex about the active task…" 20 0.5
type_in "Add the changelog"
xdotool key Return
wait_tree ada "Ada's change: the changelog is in" 60 || fail "no answer to Ada's message"
shot lease-7-member-writes
dump ada writes

log "Hana mirrors the task read-only and reads Ada's message"
press hana "push button" "REFRESH" 10 3 || true
press hana "push button" "MIRROR" 20 4
wait_tree hana "Add the changelog" 30 || fail "Hana's mirror does not show Ada's message"
shot lease-8-host-reads
dump hana reads

log "Hana ends the room: Ada's REMOTE control goes back to read-only"
click $HANA 18 701
press hana "push button" "END" 10 3
click $HANA 18 701
sleep 2
shot lease-9-room-ended
dump ada room-ended

# Keys go to the window clicked last.
click $ADA 640 300
xdotool key ctrl+q
sleep 2
click $HANA 640 300
xdotool key ctrl+q
sleep 4
log "done"
