#!/usr/bin/env bash
# Drops files from outside onto the Chat composer of the real main window, as a file manager would: on a
# virtual display, with the AT-SPI bus running (to find the composer and read back what it shows), a second
# X client (xdnd-drop.py, python3-xlib) drags a PNG file over the composer and drops it through XDND. The
# composer must take the drop and show the image's attachment chip ("Image attachment processing", as for a
# picked file). Screenshots go to the folder given.
# Needs Xvfb, openbox, xdotool, dbus-run-session, at-spi2-core, python3-pyatspi, python3-xlib.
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
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"

xvfb_start 210
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
xvfb_track $!
sleep 1
# A 32 × 24 lime picture to drop.
python3 -c 'import struct, sys, zlib
def chunk(kind, data): return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\x00" + b"\xc8\xf0\x00" * 32 for _ in range(24))
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 24, 8, 2, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))' >"$home/dropped shot.png"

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
