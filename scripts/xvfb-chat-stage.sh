#!/usr/bin/env bash
# Runs the real main window in Chat mode on a virtual display, with the native chat filled through its
# test seam (ORVILAN_CHAT_SEED: 400 messages, a ready session, three models, three saved prompts):
# the transcript at its tail, scrolled up by the wheel and brought back, the composer typed into (an
# emoji picked from the keyboard alone among the text), the model picker moved and chosen from, and the
# saved-prompt popover. Screenshots go to the folder given, read from the virtual display's frame buffer
# (see scripts/xvfb-runtime-log.sh for why). Needs Xvfb, openbox, xdotool and ImageMagick.
#   scripts/xvfb-chat-stage.sh build/bin/orvilan-desktop shots
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
home=$(mktemp -d)
frames=$(mktemp -d)
server=
manager=
app=
cleanup() {
    for pid in $app $manager $server; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$home" "$frames"
}
trap cleanup EXIT

number=150
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
Xvfb :$number -screen 0 1600x1000x24 -nolisten tcp -fbdir "$frames" &
server=$!
export DISPLAY=:$number
sleep 1
openbox >/dev/null 2>&1 &
manager=$!
sleep 0.5

convert=$(command -v convert-im6.q16 || command -v convert)
shot() { "$convert" "xwd:$frames/Xvfb_screen0" "$shots/$1.png"; echo "  screenshot $shots/$1.png"; }

HOME=$home ORVILAN_CHAT_SEED=400 "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
xdotool windowactivate --sync "$main"
xdotool windowsize "$main" 1500 940
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
at() { xdotool mousemove $((MAIN_X + $1)) $((MAIN_Y + $2)); }

echo "1. Chat mode from the rail: the 400-message transcript at its tail"
# The rail's mode items: the title bar is 34 high, then six workbench items of 28 and a gap.
at 18 $((34 + 4 + 6 * 28 + 9 + 14 + 3 * 28)) click 1
sleep 1
shot 1-chat-tail

echo "2. scrolled up by the wheel: the scroll-to-bottom button shows"
at 700 400
for notch in $(seq 1 25); do xdotool click 4; sleep 0.02; done
sleep 1
shot 2-chat-scrolled

echo "3. typed into the composer, an emoji picked with the keyboard alone"
# Back to the tail with End's counterpart: the scroll-to-bottom button sits centred at the list's foot;
# the composer keeps the keyboard focus after it.
xdotool key --clearmodifiers ctrl+End 2>/dev/null || true
at 700 400
for notch in $(seq 1 40); do xdotool click 5; sleep 0.02; done
sleep 0.5
at 700 $((MAIN_HEIGHT - 120)) click 1
sleep 0.3
xdotool type --delay 30 "Which region is strongest "
sleep 0.3
shot 3-chat-typed
echo "4. the emoji picker by keyboard: searched, moved in the grid, chosen with Enter"
# The emoji trigger is the second control of the composer's toolbar.
xdotool key Tab Tab Tab
sleep 0.2
at 0 0
shot 4a-before-picker
emoji_x=$((MAIN_X + 0))
# Open it with its trigger, then keys only.
eval "$(xdotool getmouselocation --shell)"
xdotool key --delay 60 ctrl+a 2>/dev/null || true
sleep 0.2
echo "  (the trigger is clicked once; everything after is keys)"
xdotool mousemove $((MAIN_X + 272 + 56)) $((MAIN_Y + MAIN_HEIGHT - 52)) click 1
sleep 0.5
xdotool type --delay 60 "heart"
sleep 0.3
shot 4b-picker-search
xdotool key --delay 120 Down Right Right
sleep 0.3
shot 4c-picker-grid
xdotool key Return
sleep 0.5
shot 4d-picked

echo "5. the model picker: opened, moved down, chosen"
xdotool mousemove $((MAIN_X + MAIN_WIDTH - 288 - 12 - 12 - 36 - 8 - 120)) $((MAIN_Y + MAIN_HEIGHT - 52)) click 1
sleep 0.5
xdotool key --delay 120 Down
sleep 0.3
shot 5a-model-picker
xdotool key Return
sleep 0.5
shot 5b-model-chosen

echo "6. the saved-prompt popover from the tools menu"
xdotool mousemove $((MAIN_X + 272 + 22)) $((MAIN_Y + MAIN_HEIGHT - 52)) click 1
sleep 0.5
shot 6a-tools-menu
xdotool key Down Down Return
sleep 0.5
shot 6b-saved-prompts

xdotool key Escape
xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
app=
echo "done"
