#!/usr/bin/env bash
# Drops files from outside onto the Chat composer of the real main window, as a file manager would: on a
# virtual display, with the AT-SPI bus running (to find the composer and read back what it shows), a second
# X client (xdnd-drop.py, python3-xlib) drags a PNG file over the composer and drops it through XDND. The
# composer must take the drop and show the image's attachment chip ("Image attachment processing", as for a
# picked file). Screenshots go to the folder given.
# Needs Xvfb, openbox, xdotool, dbus-run-session, at-spi2-core, python3-pyatspi, python3-xlib, ImageMagick.
#   scripts/xvfb-file-drop.sh build/bin/orvilan-desktop shots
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

number=210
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
convert=$(command -v convert-im6.q16 || command -v convert)
shot() { "$convert" "xwd:$frames/Xvfb_screen0" "$shots/$1.png"; echo "  screenshot $shots/$1.png"; }
"$convert" -size 32x24 xc:'#c8f000' "$home/dropped shot.png"

HOME=$home QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 2
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
xdotool mousemove $((MAIN_X + 18)) $((MAIN_Y + 34 + 4 + 6 * 28 + 9 + 14 + 3 * 28)) click 1
sleep 1
read -r cx cy < <(/usr/bin/python3 "$here/atspi-walk.py" --centre "text|Chat message")
echo "composer at $cx,$cy"
shot drop-1-before
/usr/bin/python3 "$here/xdnd-drop.py" "$main" "$cx" "$cy" "$home/dropped shot.png"
sleep 1.5
shot drop-2-after
/usr/bin/python3 "$here/atspi-walk.py" --dump "$shots/drop-tree.txt" "text|Chat message" \
    "status bar|Image attachment processing" || {
    echo "  attachment lines in the tree:"; grep -i "attachment" "$shots/drop-tree.txt" | sed 's/^/    /'
    exit 1
}
grep -i "Image attachment" "$shots/drop-tree.txt" | sed 's/^ */  /'
