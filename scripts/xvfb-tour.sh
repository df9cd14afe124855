#!/usr/bin/env bash
# Runs the real main window on a virtual display with a fresh profile: the welcome tour must start by
# itself about 700 ms after the window shows, chain into the workbench tour, and run to its end with
# Right and Enter alone. A screenshot before the start and one per card (look at them: each workbench card
# lights its control), then "onboarding.json" is printed; the run fails unless it records both tours.
# Quits by Ctrl+Q, which a tour lets through. Needs Xvfb, openbox, xdotool, xprop and xdpyinfo
# (scripts/xvfb-lib.sh).
#   scripts/xvfb-tour.sh build/bin/orvilan-desktop shots
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
log() { echo "[$(date +%T.%3N)] $*"; }
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "${ORVILAN_DISPLAY_NUMBER:-163}"

# A fresh profile: no "desktop-ui-settings.json" yet, so the welcome tour is due.
unset ORVILAN_DISABLE_ONBOARDING
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$binary" >"$shots/app.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.1 || fail "the main window did not show"
main=$window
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
xvfb_app_exit
