#!/usr/bin/env bash
# Drops files from outside onto the Chat composer of the real main window, as a file manager would: on a
# virtual display, with the AT-SPI bus running (to find the composer and read back what it shows), a second
# X client (xdnd-drop.py, python3-xlib) drags a PNG, a GIF and a text file named like a PNG over the
# composer and drops them through XDND. The composer must take the drop, show a chip per file, and each
# chip must settle once the background pool has read its file: the images are refused as this build
# refuses every image ("Chat is not in this build."), the text file for what it is. Screenshots go to the
# folder given; the X server and openbox are each waited for (scripts/xvfb-lib.sh). Needs Xvfb, openbox,
# xdotool, dbus-run-session, at-spi2-core, python3-pyatspi and python3-xlib.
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
# A 32 x 24 PNG in one colour, a 1 x 1 GIF, and words under an image's name.
python3 - "$home" <<'PY'
import struct, sys, zlib
home = sys.argv[1]
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
rows = b''.join(b'\0' + bytes((200, 240, 0)) * 32 for _ in range(24))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 32, 24, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(home + '/dropped shot.png', 'wb').write(png)
open(home + '/wave.gif', 'wb').write(bytes.fromhex(
    '474946383961010001008000' '00c8f000ffffff2c00000000010001000002024401003b'))
open(home + '/notes.png', 'w').write('not a picture\n')
PY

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
/usr/bin/python3 "$here/xdnd-drop.py" "$main" "$cx" "$cy" "$home/dropped shot.png" "$home/wave.gif" \
    "$home/notes.png"
sleep 1.5
shot drop-2-after
/usr/bin/python3 "$here/atspi-walk.py" --dump "$shots/drop-tree.txt" "text|Chat message" \
    "alert|Image attachment failed: Chat is not in this build." \
    "alert|Image attachment failed: Only PNG, JPEG, GIF and WebP images can be attached." || {
    echo "  attachment lines in the tree:"; grep -i "attachment" "$shots/drop-tree.txt" | sed 's/^/    /'
    exit 1
}
if grep -q "Image attachment processing" "$shots/drop-tree.txt"; then
    echo "  a chip is still processing"
    exit 1
fi
grep -i "Image attachment" "$shots/drop-tree.txt" | sed 's/^ */  /'
