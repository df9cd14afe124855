#!/usr/bin/env bash
# Runs the real main window in Chat mode on a virtual display, the native chat filled through its test
# seam (ORVILAN_CHAT_SEED: 400 messages, a ready session, three models, three saved prompts): the
# transcript at its tail; scrolled up by the wheel; its reading row kept across navigation-density
# transitions (Ctrl+B, the bookmark step); followed at the tail again from the scroll-to-bottom button;
# the composer typed into (IME and non-ASCII text are the harness tests' part: Xvfb has no input
# method); the emoji picker opened, searched, moved in and chosen from with the keyboard alone; the model
# picker; the saved-prompt popover from the tools menu; sending, which says that the chat is not in this
# build. Screenshots go to the folder given, read from the virtual display's frame buffer (see
# scripts/xvfb-runtime-log.sh for why). Needs Xvfb, openbox and xdotool.
#   scripts/xvfb-chat-stage.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"

xvfb_start 150 1600x1000


HOME=$home ORVILAN_CHAT_SEED=400 "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
xdotool windowactivate --sync "$main"
xdotool windowsize "$main" 1500 940
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
# Points of the main window at 1500 x 940, from its top left corner.
at() { xdotool mousemove $((MAIN_X + $1)) $((MAIN_Y + $2)); }
# A click where the pointer has rested a moment, as a hand gives it.
press() { at "$1" "$2"; sleep 0.2; xdotool click 1; }
W=$MAIN_WIDTH
H=$MAIN_HEIGHT

echo "1. Chat mode from the activity rail: the 400-message transcript at its tail"
press 18 312
sleep 1.5
shot 1-chat-tail

echo "2. scrolled up by the wheel: the scroll-to-bottom button shows"
at 700 400
for notch in $(seq 1 30); do xdotool click 4; sleep 0.02; done
sleep 1
shot 2-chat-scrolled

echo "3. navigation density changed twice (Ctrl+B): the reading row stays where it was"
xdotool key ctrl+b
sleep 0.6
shot 3a-chat-density-sidebar-only
xdotool key ctrl+b
sleep 0.6
shot 3b-chat-density-focus
xdotool key ctrl+b
sleep 0.6

echo "4. back to the tail with the scroll-to-bottom button: followed again"
press 736 $((H - 140))
sleep 1
shot 4-chat-followed

echo "5. typed into the composer"
press 706 $((H - 91))
sleep 0.3
xdotool type --delay 40 "Which region is strongest "
sleep 0.4
shot 5-chat-typed

echo "6. the emoji picker with the keyboard alone: Tab to its trigger, Enter, search, arrows, Enter"
xdotool key --delay 150 Tab Tab Tab Return
sleep 0.6
shot 6a-emoji-open
xdotool type --delay 60 "heart"
sleep 0.4
xdotool key --delay 150 Down Right Right
sleep 0.4
shot 6b-emoji-moved
xdotool key Return
sleep 0.5
shot 6c-emoji-chosen

echo "7. the model picker: opened, moved down, chosen"
press $((W - 477)) $((H - 36))
sleep 0.6
xdotool key Down
sleep 0.4
shot 7a-model-picker
xdotool key Return
sleep 0.5
shot 7b-model-chosen

echo "8. the saved-prompt popover from the tools menu, filtered and used"
press 302 $((H - 36))
sleep 0.6
shot 8a-tools-menu
press 400 $((H - 74))
sleep 0.6
xdotool type --delay 60 "plan"
sleep 0.4
shot 8b-saved-prompts

echo "9. sent: the chat is not in this build"
xdotool key Escape
sleep 0.3
press $((W - 331)) $((H - 36))
sleep 0.6
shot 9-sent

xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
echo "done"
