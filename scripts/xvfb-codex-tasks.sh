#!/usr/bin/env bash
# Runs the real main window on a virtual display against the real pinned `codex app-server`, whose model
# requests go to the loopback model stand-in (orvilan-fake-model: one scripted turn of reasoning, a command
# that asks for approval, a file change and a closing message). It drives the Codex task views as a user
# does: the Chat mode's Codex source, NEW TASK through the folder picker, a message sent from the
# composer, the timeline streaming in, the approval cards answered from the keyboard (Y, then A), the
# context panel, the task detached and opened read-only from the stored list (MIRROR), NEW TASK again
# with its last-workspace prompt, and the stored-task search. Elements are found by their accessible
# role and name over AT-SPI (scripts/atspi-walk.py), pressed with the pointer. A screenshot at each step;
# quits by Ctrl+Q.
#
# The X server and the window manager are each waited for before the next step (scripts/xvfb-lib.sh).
# Started blind, openbox could still be starting when the application mapped its window; a window mapped
# in that moment stayed an unmapped child of the root with no WM_STATE, and the run hung in `xdotool
# search --sync --onlyvisible` (about one start in five on a busy machine; none in ten once openbox was
# waited for).
#
# Runs inside its own D-Bus session with an unlocked keyring (the owned server's token) and the AT-SPI
# bus. Needs Xvfb, openbox, xdotool, xprop, xdpyinfo, xwininfo, gnome-keyring,
# at-spi2-core, python3-pyatspi, the codex program of scripts/prepare-test-tools.sh and the stand-in
# (built with the tests).
#   scripts/xvfb-codex-tasks.sh build/bin/orvilan-desktop build/src/codex/orvilan-fake-model shots
set -euo pipefail
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
if [ -z "${ORVILAN_CODEX_TASKS_SESSION:-}" ]; then
    exec env ORVILAN_CODEX_TASKS_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
binary=$(realpath "${1:?binary}")
model_bin=$(realpath "${2:?orvilan-fake-model}")
shots=$(realpath -m "${3:?folder for screenshots}")
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
mkdir -p "$shots"
log() { echo "[$(date +%T)] $*"; }
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "${ORVILAN_DISPLAY_NUMBER:-144}"

mkdir -p "$home/bin" "$home/codex-home" "$home/workspace" "$home/runtime" "$home/keyring"
chmod 700 "$home/runtime"
ln -s "$codex_bin" "$home/bin/codex"
echo pw | XDG_DATA_HOME="$home/keyring" gnome-keyring-daemon --unlock --components=secrets >/dev/null
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
xvfb_track $!
"$model_bin" "$home/codex-home" "$shots/model-requests.log" >"$home/model.url" &
xvfb_track $!
for _ in $(seq 1 50); do [ -s "$home/codex-home/config.toml" ] && break; sleep 0.1; done
[ -s "$home/codex-home/config.toml" ] || fail "the model stand-in wrote no config"
rm -f "$shots/model-requests.log"

# A runtime folder of its own, so that another running instance is not the one that answers.
HOME=$home XDG_RUNTIME_DIR=$home/runtime CODEX_HOME=$home/codex-home PATH=$home/bin:$PATH \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" >"$shots/app.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.2 || true
main=$window
if [ -z "$main" ]; then
    log "the window never became visible; what the X server knows:"
    xwininfo -root -tree | grep -i orvilan || true
    for id in $(xdotool search --name '^ORVILAN$' 2>/dev/null); do
        xwininfo -id "$id" | grep -E "Map State|geometry" || true
        xprop -id "$id" WM_STATE _NET_WM_STATE || true
    done
    fail "no visible main window after 30 s"
fi
log "main window $main is visible"
eval "$(xdotool getwindowgeometry --shell "$main")"

step=0
# Numbered in the order taken.
shot() {
    step=$((step + 1))
    local name
    name=$(printf "%02d-%s" $step "$1")
    xvfb_screenshot "$shots/$name.png"
    log "screenshot $shots/$name.png"
}
atspi() { /usr/bin/python3 "$here/atspi-walk.py" "$@"; }
# The screen centre of the first node with that role and name, waiting up to $3 seconds for it.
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
# Waits until the accessibility tree has a line matching the pattern.
wait_tree() {
    local deadline=$((SECONDS + ${2:-30}))
    while [ $SECONDS -le $deadline ]; do
        atspi --dump "$home/tree.txt" >/dev/null 2>&1 || true
        grep -qE "$1" "$home/tree.txt" && return 0
        sleep 1
    done
    return 1
}

sleep 1
atspi --press "page tab|Chat mode" >/dev/null || fail "no Chat mode on the rail"
sleep 1
log "the Codex source"
press "page tab" "CODEX" 10 2 2>/dev/null || xdotool mousemove $((X + ${CODEX_TAB_X:-389})) $((Y + ${CODEX_TAB_Y:-55})) click 1
wait_tree "READY|Ready" 60 || log "the owned App Server did not report Ready within 60 s"
sleep 1
shot codex-ready
dump codex-ready

log "NEW TASK: the folder picker answered with a fresh workspace"
press "push button" "NEW TASK"
sleep 2
shot folder-picker
xdotool type --delay 20 "$home/workspace"
xdotool key Return
wait_tree "Attached Codex task" 30 || log "no attached task after NEW TASK"
sleep 1
shot task-started

log "a message from the composer"
press "text" "Message Codex about the active task…" 10 0.5 2>/dev/null || true
xdotool type --delay 10 "List the workspace, then add a notes file."
shot composer-typed
xdotool key Return
log "the first approval card, answered by Y"
wait_tree "Codex approval required" 60 || log "no approval card appeared"
sleep 1
shot approval-command
card=$(grep -m1 -oE "Codex approval required: [^|]*" "$home/tree.txt" | sed 's/ *$//' || true)
if [ -n "$card" ] && at=$(centre "panel" "$card" 5); then
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
fi
sleep 0.5
shot approval-command-focused
xdotool key y
sleep 3
shot timeline-after-command
log "the file change's approval card, answered by A (for the session)"
sleep 2
if wait_tree "Codex approval required: FILE CHANGE APPROVAL" 30; then
    card=$(grep -m1 -oE "Codex approval required: [^|]*" "$home/tree.txt" | sed 's/ *$//' || true)
    if [ -n "$card" ] && at=$(centre "panel" "$card" 5); then
        # shellcheck disable=SC2086
        xdotool mousemove $at click 1
    fi
    sleep 0.5
    shot approval-file-change
    # A session-wide grant is armed by the first A and given by the second.
    xdotool key a
    sleep 1
    shot approval-session-armed
    xdotool key a
fi
sleep 5
shot timeline-streamed
dump timeline

log "the context panel scrolled to its end"
xdotool mousemove $((X + WIDTH - 150)) $((Y + HEIGHT / 2))
for _ in $(seq 1 15); do xdotool click 5; done
sleep 1
kill -0 $app 2>/dev/null || fail "the window died while its context panel scrolled"
shot context-panel

log "detach the task, refresh, and open it read-only from the stored list"
press "push button" "DETACH" 10 2 || true
press "push button" "REFRESH" 10 3 || true
shot stored-list
press "push button" "MIRROR" 20 4 || log "no MIRROR button in the stored list"
shot mirror
dump mirror

log "NEW TASK again: the last workspace is offered"
press "push button" "NEW TASK" 10 2
shot last-workspace-prompt
xdotool key Escape
sleep 1
shot prompt-dismissed

log "the stored-task search"
press "text" "Search stored Codex tasks" 10 0.5 2>/dev/null || true
xdotool type --delay 20 "notes"
xdotool key Return
sleep 3
shot task-search

xdotool key ctrl+q
sleep 2
# The quit prompt appears while a turn still runs; a finished turn quits at once.
kill -0 $app 2>/dev/null && xdotool key Return
xvfb_app_exit
