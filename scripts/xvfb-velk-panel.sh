#!/usr/bin/env bash
# Runs the real main window in Chat mode with the Velk source on a virtual display, inside a private
# D-Bus session with an unlocked gnome-keyring of its own (as .ci/run does), so that provider
# credentials go to a real Secret Service: the panel in its runtime-absent state (sidebar, stage with
# the runtime card, context panel); the Trajectory view with the inspector; the Provider tab with a
# provider chosen by id, a key typed (masked) and saved, its status PRESENT and the key in the keyring
# (checked with secret-tool, without printing it); the key deleted through its confirmation and gone;
# and "--install-velk-runtime", which answers that updates are not in this build. Screenshots go to the
# folder given, read from the virtual display's frame buffer (see scripts/xvfb-runtime-log.sh for why).
# Needs Xvfb, openbox, xdotool, dbus, gnome-keyring and libsecret-tools.
#   scripts/xvfb-velk-panel.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
if [ -z "${ORVILAN_VELK_SESSION:-}" ]; then
    keyring=$(mktemp -d)
    trap 'rm -rf "$keyring"' EXIT
    ORVILAN_VELK_SESSION=1 ORVILAN_KEYRING_HOME=$keyring exec dbus-run-session -- "$0" "$binary" "$shots"
fi
echo pw | XDG_DATA_HOME="$ORVILAN_KEYRING_HOME" gnome-keyring-daemon --unlock --components=secrets >/dev/null

# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"

echo "0. --install-velk-runtime"
set +e
answer=$(HOME=$home "$binary" --install-velk-runtime 2>&1)
status=$?
set -e
echo "  exit $status: $answer"

xvfb_start 170 1600x1000

stored() { secret-tool lookup service "ORVILAN VELK provider credential" account "$1" >/dev/null 2>&1 && echo yes || echo no; }

HOME=$home "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
xdotool windowactivate --sync "$main"
xdotool windowsize "$main" 1500 940
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
at() { xdotool mousemove $((MAIN_X + $1)) $((MAIN_Y + $2)); }
press() { at "$1" "$2"; sleep 0.2; xdotool click 1; }
W=$MAIN_WIDTH
H=$MAIN_HEIGHT

echo "1. Chat mode, then the VELK source: the runtime-absent panel"
press 18 312
sleep 1
press "${VELK_TAB_X:-424}" "${VELK_TAB_Y:-55}"
sleep 1
shot 1-velk-panel

echo "2. the Trajectory view with the inspector"
press "${TRAJECTORY_X:-384}" "${TRAJECTORY_Y:-95}"
sleep 0.5
press "${INSPECTOR_X:-1181}" "${INSPECTOR_Y:-97}"
sleep 0.6
shot 2-velk-trajectory

echo "3. the Provider tab: a provider chosen by id, a key typed (masked) and saved"
press "${CHAT_X:-301}" "${CHAT_Y:-95}"
sleep 0.3
press "${PROVIDER_TAB_X:-1388}" "${PROVIDER_TAB_Y:-67}"
sleep 0.5
press "${PROVIDER_INPUT_X:-1292}" "${PROVIDER_INPUT_Y:-182}"
xdotool type --delay 40 "anthropic"
xdotool key Return
sleep 0.3
press "${CREDENTIAL_INPUT_X:-1354}" "${CREDENTIAL_INPUT_Y:-274}"
xdotool type --delay 30 "sk-ant-xvfb-demo-key"
sleep 0.4
shot 3a-velk-key-typed
press "${SAVE_X:-1330}" "${SAVE_Y:-312}"
sleep 1.2
shot 3b-velk-key-saved
echo "  stored in the keyring: $(stored anthropic)"

echo "4. DELETE, confirmed: the key is gone"
press "${DELETE_X:-1470}" "${DELETE_Y:-312}"
sleep 0.6
shot 4a-velk-delete-prompt
press "${CONFIRM_X:-762}" "${CONFIRM_Y:-522}"
sleep 1.2
shot 4b-velk-key-deleted
echo "  stored in the keyring: $(stored anthropic)"

xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
echo "done"
