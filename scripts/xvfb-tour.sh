#!/usr/bin/env bash
# Runs the real main window on a virtual display with a fresh profile: the welcome tour must start by
# itself about 700 ms after the window shows, chain into the workbench tour, and run to its end with
# Right and Enter alone. A screenshot before the start and one per card (look at them: each workbench card
# lights its control), then "onboarding.json" is printed; the run fails unless it records both tours.
# Quits by Ctrl+Q, which a tour lets through. Needs Xvfb, openbox, xdotool, xprop, xdpyinfo and xwd.
#   scripts/xvfb-tour.sh build/bin/orvilan-desktop shots
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$shots"
home=$(mktemp -d)
xvfb= manager= app=
cleanup() {
    for pid in $app $manager $xvfb; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT
log() { echo "[$(date +%T.%3N)] $*"; }
fail() {
    log "FAILED: $*"
    exit 1
}

number=${ORVILAN_DISPLAY_NUMBER:-163}
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
export DISPLAY=:$number
Xvfb "$DISPLAY" -screen 0 1600x900x24 -nolisten tcp &
xvfb=$!
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "the X server $DISPLAY did not come up"
openbox >"$home/openbox.log" 2>&1 &
manager=$!
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "openbox did not start"

shot() {
    xwd -root -silent | python3 "$here/xwd-to-png.py" "$shots/$1.png"
    log "screenshot $shots/$1.png"
}

# A fresh profile: no "desktop-ui-settings.json" yet, so the welcome tour is due.
unset ORVILAN_DISABLE_ONBOARDING
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$binary" >"$shots/app.log" 2>&1 &
app=$!
main=
for _ in $(seq 1 150); do
    main=$(xdotool search --onlyvisible --name '^ORVILAN$' 2>/dev/null | head -1 || true)
    [ -n "$main" ] && break
    sleep 0.1
done
[ -n "$main" ] || fail "the main window did not show"
log "window shown"
sleep 0.3
shot tour-00-before-start
sleep 1.2
shot tour-01-welcome-1
xdotool windowactivate --sync "$main" 2>/dev/null || true
press() {
    xdotool key --window "$main" "$1"
    sleep 0.6
}
press Right
shot tour-02-welcome-2
press Return
shot tour-03-welcome-3
press Return
shot tour-04-workbench-status
press Right
shot tour-05-workbench-model
press Right
shot tour-06-workbench-presets
press Right
shot tour-07-workbench-open
press Right
shot tour-08-workbench-telemetry
press Return
shot tour-09-after
progress=$home/data/ORVILAN-preview/onboarding.json
[ -f "$progress" ] || fail "no onboarding.json was written"
cp "$progress" "$shots/onboarding.json"
cat "$progress"
echo
grep -q '"welcome": true' "$progress" || fail "the welcome tour is not recorded"
grep -q '"workbench": 1' "$progress" || fail "the workbench tour is not recorded"
xdotool key --window "$main" ctrl+q
set +e
wait $app
code=$?
app=
log "exit code $code"
exit $code
