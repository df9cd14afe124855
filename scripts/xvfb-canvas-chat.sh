#!/usr/bin/env bash
# Runs the real application on a virtual display with its native chat seeded (40 messages), switches the
# main window to the canvas (Ctrl+Shift+K), adds a chat card from the canvas's palette and works in it as a
# user would: a click in the card's composer and typed text, Ctrl+F with the find bar opening in the card,
# a query typed with its matches counted and marked, Enter to the next match, Escape back to the composer.
# Screenshots come from the frame buffer (scripts/xvfb-lib.sh). Needs Xvfb, openbox and xdotool.
#   scripts/xvfb-canvas-chat.sh build/bin/orvilan-desktop shots
set -euo pipefail
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_DISABLE_SOUND=1 ORVILAN_CHAT_SEED=40
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
export HOME=$home TZ=UTC

xvfb_start 172 1600x1000
shot() {
    sleep "${2:-0.8}"
    xvfb_screenshot "$shots/$1.png"
    echo "  screenshot $shots/$1.png"
}
await() { xdotool search --sync --onlyvisible --name "$1" | head -1; }
keys() { xdotool windowactivate --sync "$1" key "${@:2}"; sleep 0.6; }
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep "${4:-0.6}"; }

echo "1. the main window in its Canvas mode, with a chat card from the palette"
"$binary" >"$home/app.out" 2>&1 &
app=$!
main=$(await '^ORVILAN$')
xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 1600 1000
sleep 2
keys "$main" ctrl+shift+k
sleep 2
# The canvas's palette beside the rail, 26 px an item; the chat is the ninth.
click_at "$main" 67 $((342 + 26 * 8 + 13)) 2
# The new card is selected: Ctrl+2 brings the view to it.
keys "$main" ctrl+2
shot 01-canvas-chat-card 1.5

echo "2. a click in the card's composer, and text typed into it"
click_at "$main" "${COMPOSER_X:-700}" "${COMPOSER_Y:-745}" 1
xdotool type --delay 40 "typed into the chat on the canvas"
shot 02-typed-into-the-card 1

echo "3. Ctrl+F: the find bar in the card, a query with its matches"
keys "$main" ctrl+f
xdotool type --delay 40 "stimulus"
shot 03-find-bar-on-the-card 1
keys "$main" Return
keys "$main" Return
shot 04-find-next-match 1
keys "$main" Escape
shot 05-find-closed-composer-focused 1

kill -0 "$app" || fail "the application quit"
xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
app=
echo "done"
