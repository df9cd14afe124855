#!/usr/bin/env bash
# Checks the main window's accessibility tree as a screen reader sees it: on a virtual display, inside a
# private D-Bus session with the AT-SPI bus running, the application starts with Qt's accessibility
# bridge on; the Chat mode is chosen and the settings dialog opened by pressing their rail items over
# AT-SPI, as a screen reader user does; then atspi-walk.py walks
# the tree over AT-SPI and looks for the rail items, the composer and the settings dialog with their roles,
# names and states. The tree and a screenshot go to the folder given. Needs Xvfb, openbox, xdotool,
# dbus-run-session, at-spi2-core and python3-pyatspi.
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
shots=${2:?folder for screenshots}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$shots"
home=$(mktemp -d)
frames=$(mktemp -d)
server=
manager=
app=
bus=
cleanup() {
    for pid in $app $bus $manager $server; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$home" "$frames"
}
trap cleanup EXIT

number=190
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
Xvfb :$number -screen 0 1600x900x24 -nolisten tcp -fbdir "$frames" &
server=$!
export DISPLAY=:$number
sleep 1
openbox >/dev/null 2>&1 &
manager=$!
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
sleep 1

# The bridge comes up with the bus; the variable makes sure it does without a desktop's setting.
HOME=$home QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
# The Chat mode item of the rail, then the settings item, each pressed through its accessible action (the
# rail's foot holds more than settings, so a click there by its place would miss).
/usr/bin/python3 "$here/atspi-walk.py" --press "page tab|Chat mode"
sleep 1
/usr/bin/python3 "$here/atspi-walk.py" --press "push button|Settings"
sleep 1
cp "$frames/Xvfb_screen0" "$home/screen.xwd"
python3 "$here/xwd-to-png.py" "$home/screen.xwd" "$shots/accessibility.png"
echo "  screenshot $shots/accessibility.png"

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
