#!/usr/bin/env bash
# Runs the real main window on a virtual display against the real pinned `codex app-server`, whose model
# requests go to the loopback model stand-in (orvilan-fake-replies, two replies streamed word by word).
# It sends a message, steers the task while the first reply is still being written, and waits for the
# server's own user-message item to confirm the steer while the second reply streams; then it opens the
# finished reply's response-details sheet, closes it by Escape, opens and closes the turn's timing line
# and quits by Ctrl+Q. Elements are found
# by their accessible role and name over AT-SPI (scripts/atspi-walk.py). A screenshot at each step and a
# dump of the accessibility tree beside it; the checks say FAILED and end the run when a state is missed.
#
# Runs inside its own D-Bus session with an unlocked keyring (the owned server's token) and the AT-SPI
# bus. Needs Xvfb, openbox, xdotool, xprop, xdpyinfo, gnome-keyring, at-spi2-core, python3-pyatspi, the
# codex program of scripts/prepare-test-tools.sh and the stand-in (built with the tests).
#   scripts/xvfb-codex-replies.sh build/bin/orvilan-desktop build/src/codex/orvilan-fake-replies shots
set -euo pipefail
export ORVILAN_DISABLE_ONBOARDING=1
if [ -z "${ORVILAN_CODEX_REPLIES_SESSION:-}" ]; then
    exec env ORVILAN_CODEX_REPLIES_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
binary=$(realpath "${1:?binary}")
replies_bin=$(realpath "${2:?orvilan-fake-replies}")
shots=$(realpath -m "${3:?folder for screenshots}")
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
mkdir -p "$shots"
log() { echo "[$(date +%T)] $*"; }
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "${ORVILAN_DISPLAY_NUMBER:-150}" "${ORVILAN_SCREEN:-1600x900}"

mkdir -p "$home/bin" "$home/codex-home" "$home/workspace" "$home/runtime" "$home/keyring"
chmod 700 "$home/runtime"
ln -s "$codex_bin" "$home/bin/codex"
echo pw | XDG_DATA_HOME="$home/keyring" gnome-keyring-daemon --unlock --components=secrets >/dev/null
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
xvfb_track $!
first="The first reply walks through the workspace one folder at a time, reading each file it finds"
first="$first and noting what it does, so that the answer takes a while to write and a steer can"
first="$first reach the task while these words are still arriving on the screen of the user."
second="Steered: the short version. The workspace is empty, so there is nothing to change and"
second="$second nothing to report beyond this line, which still streams word by word."
"$replies_bin" --pace-ms "${ORVILAN_PACE_MS:-180}" "$home/codex-home" "$first" "$second" >"$home/model.url" &
xvfb_track $!
for _ in $(seq 1 50); do [ -s "$home/codex-home/config.toml" ] && break; sleep 0.1; done
[ -s "$home/codex-home/config.toml" ] || fail "the model stand-in wrote no config"

HOME=$home XDG_RUNTIME_DIR=$home/runtime CODEX_HOME=$home/codex-home PATH=$home/bin:$PATH \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" ${ORVILAN_APP_ARGS:-} >"$shots/app.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.2 || fail "no visible main window after 30 s"
main=$window
log "main window $main is visible"

atspi() { /usr/bin/python3 "$here/atspi-walk.py" "$@"; }
centre() {
    local deadline=$((SECONDS + ${3:-10})) at
    while [ $SECONDS -le $deadline ]; do
        if at=$(atspi --wait 5 --centre "$1|$2" 2>/dev/null); then
            echo "$at"
            return 0
        fi
        sleep 0.5
    done
    return 1
}
press() {
    local at
    at=$(centre "$1" "$2" "${3:-10}") || fail "no $1 named '$2'"
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    sleep "${4:-1}"
}
dump() { atspi --dump "$shots/tree-$1.txt" >/dev/null || true; }
# Waits until the accessibility tree has a line matching the pattern (or, with "!", none does).
wait_tree() {
    local deadline=$((SECONDS + ${2:-30}))
    while [ $SECONDS -le $deadline ]; do
        atspi --dump "$home/tree.txt" >/dev/null 2>&1 || true
        if [ "${3:-}" = "!" ]; then
            grep -qE "$1" "$home/tree.txt" || return 0
        else
            grep -qE "$1" "$home/tree.txt" && return 0
        fi
        sleep 0.5
    done
    return 1
}

sleep 1
atspi --press "page tab|Chat mode" >/dev/null || fail "no Chat mode on the rail"
sleep 1
press "page tab" "CODEX" 10 2
wait_tree "READY|Ready" 60 || fail "the owned App Server did not report Ready within 60 s"
press "push button" "NEW TASK"
sleep 2
xdotool type --delay 20 "$home/workspace"
xdotool key Return
wait_tree "Attached Codex task" 30 || fail "no attached task after NEW TASK"
sleep 1

log "a message, answered by the first reply word by word"
press "text" "Message Codex about the active task…" 10 0.5
xdotool type --delay 10 "Walk me through the workspace."
xdotool key Return
wait_tree "one folder at a time" 60 || fail "the first reply never started streaming"
shot 01-first-reply-streaming

log "a steer while the first reply is written"
press "text" "Message Codex about the active task…" 10 0.3
xdotool type --delay 5 "Keep it short."
xdotool key Return
sleep 0.5
dump steer-sent
shot 02-steer-sending
grep -q "Sending to Codex" "$shots/tree-steer-sent.txt" || log "no sending row (confirmed already?)"

log "the server's item confirms the steer while the second reply streams"
wait_tree "Steered: the short" 90 || fail "the second reply never came"
dump steer-confirmed
shot 03-steer-confirmed-while-streaming
grep -q "Sending to Codex" "$shots/tree-steer-confirmed.txt" && fail "the steer is still unconfirmed"
grep -q "without authoritative" "$shots/tree-steer-confirmed.txt" && fail "the steer was called unconfirmed"
grep -q "Keep it short." "$shots/tree-steer-confirmed.txt" || fail "the steer is not in the transcript"
grep -q "word by word" "$shots/tree-steer-confirmed.txt" && log "note: the second reply had already ended"

log "the finished reply's details"
wait_tree "See Codex response details" 60 || fail "the finished reply has no details button"
sleep 1
press "push button" "See Codex response details" 10 1
wait_tree "CODEX RESPONSE DETAILS" 10 || fail "the details sheet did not open"
dump details
shot 04-response-details
grep -q "TASK TOKEN USAGE" "$shots/tree-details.txt" || fail "the sheet has no token usage row"
xdotool key Escape
wait_tree "CODEX RESPONSE DETAILS" 10 "!" || fail "Escape left the sheet open"
shot 05-details-closed

log "the turn's timing line opens to its details and closes again"
line=$(grep -m1 -oE "Worked for [0-9hms ]+" "$home/tree.txt" | sed 's/ *$//' || true)
[ -n "$line" ] || fail "no timing line in the transcript"
press "push button" "$line" 10 1
wait_tree "worked timing details" 10 || fail "the timing line did not open"
dump timing-open
shot 06-timing-open
grep -q "LOCAL" "$shots/tree-timing-open.txt" || fail "the timing details do not name the server"
press "push button" "$line" 10 1
wait_tree "worked timing details" 10 "!" || fail "the timing line did not close"
shot 07-timing-closed

xdotool key ctrl+q
sleep 2
kill -0 $app 2>/dev/null && xdotool key Return
xvfb_app_exit
