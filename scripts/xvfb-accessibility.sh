#!/usr/bin/env bash
# Checks the main window's accessibility tree as a screen reader sees it: on a virtual display, inside a
# private D-Bus session with the AT-SPI bus running, the application starts with Qt's accessibility
# bridge on; the Chat mode is chosen by pressing its rail item over AT-SPI, as a screen reader user does,
# and the settings dialog opened with the pointer; then atspi-walk.py walks
# the tree over AT-SPI and looks for the rail items, the composer and the settings dialog with their roles,
# names and states. The tree and a screenshot go to the folder given; the X server and openbox are each
# waited for (scripts/xvfb-lib.sh). Needs Xvfb, openbox, xdotool, dbus-run-session, at-spi2-core and
# python3-pyatspi.
#   scripts/xvfb-accessibility.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
if [ -z "${ORVILAN_A11Y_SESSION:-}" ]; then
    exec env ORVILAN_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start 190
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
xvfb_track $!
sleep 1

# The bridge comes up with the bus; the variable makes sure it does without a desktop's setting.
HOME=$home QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
# The Chat mode item of the rail, pressed through its accessible action; then the settings item at the
# rail's foot (above the collaboration button), clicked.
/usr/bin/python3 "$here/atspi-walk.py" --press "page tab|Chat mode"
sleep 1
xdotool mousemove $((MAIN_X + 18)) $((MAIN_Y + MAIN_HEIGHT - 46)) click 1
sleep 1
shot accessibility

/usr/bin/python3 "$here/atspi-walk.py" --dump "$shots/accessibility-tree.txt" \
    "frame|ORVILAN" \
    "page tab list|Desktop modes" \
    "page tab|Chat mode|selected" \
    "page tab|Brain mode" \
    "page tab|Workbench dashboard" \
    "push button|Element inspector" \
    "push button|Settings|checked" \
    "text|Chat message" \
    "dialog|Settings"
