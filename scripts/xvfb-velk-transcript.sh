#!/usr/bin/env bash
# The Velk transcript in the real main window on a virtual display, with a session written while the
# application runs: ORVILAN_VELK_SEED names a file of recorded activity (one JSON object a line) that the
# panel follows as it grows. Forty records first; the Chat mode from the activity rail and the VELK source;
# twenty more records appended while it shows them (the list follows its tail); the wheel turned up (the
# way back to the newest record shows, marked once more records arrive); find in chat (Ctrl+F) with a
# query that hits two messages, its matches marked on their rows, Enter to step; Escape; the wheel up
# again and the button back to the tail. A screenshot after each step. Needs Xvfb, openbox, xdotool, xprop and xdpyinfo.
#   scripts/xvfb-velk-transcript.sh build/bin/orvilan-desktop shots [display number]
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
number=${3:-173}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"

session=$home/velk-session.jsonl
: >"$session"
# Records `from` to `to`: a user message every fifth, the rest assistant messages and tool calls.
write_records() {
    local c
    for ((c = $1; c <= $2; c++)); do
        if ((c % 5 == 1)); then
            printf '{"cursor":%d,"class":"USER","source_kind":"user/message","turn":%d,"text":"Question %d: where does the parser drop the trailing comma?"}\n' "$c" $((c / 5 + 1)) "$c"
        elif ((c % 5 == 3)); then
            printf '{"cursor":%d,"class":"TOOL","source_kind":"tool/call","turn":%d,"text":"grep -n comma src/parser.cpp"}\n' "$c" $((c / 5 + 1))
        else
            printf '{"cursor":%d,"class":"ASSISTANT","source_kind":"assistant/message","turn":%d,"text":"Step %d: reading the tokenizer and its tests."}\n' "$c" $((c / 5 + 1)) "$c"
        fi
    done >>"$session"
}
write_records 1 40
# The two messages find will hit.
printf '{"cursor":41,"class":"ASSISTANT","source_kind":"assistant/message","turn":9,"text":"Found it: the lexer swallows the semicolon after a comma."}\n' >>"$session"

xvfb_start "$number" 1500x940
HOME=$home XDG_DATA_HOME=$home/data ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_VELK_SEED=$session \
    "$binary" >>"$home/out.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.2 || fail "no visible main window after 30 s"
main=$window
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool windowsize "$main" 1500 940
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
at() { xdotool mousemove $((X + $1)) $((Y + $2)); }
press() {
    at "$1" "$2"
    sleep 0.2
    xdotool click 1
}

echo "1. the Chat mode, the VELK source: the seeded session at its tail"
# Chat mode from the rail: six views of 28 px from y 38, a divider, then the modes; Chat is the fourth.
press 18 $((34 + 4 + 6 * 28 + 9 + 3 * 28 + 14))
sleep 1
press "${VELK_TAB_X:-424}" "${VELK_TAB_Y:-55}"
sleep 1.5
shot velk-1-tail

echo "2. twenty records written while it shows them: the list follows"
write_records 42 61
sleep 1.5
shot velk-2-live

echo "3. the wheel up: the way back to the newest record; more records arrive below"
at 760 420
for _ in 1 2 3 4 5 6 7 8; do
    xdotool click 4
    sleep 0.05
done
sleep 1
shot velk-3-scrolled-up
write_records 62 66
printf '{"cursor":67,"class":"USER","source_kind":"user/message","turn":14,"text":"Keep the semicolon and add a test for it."}\n' >>"$session"
sleep 1.5
shot velk-4-new-below

echo "4. find in chat: two messages hit, marked on their rows; Enter steps"
xdotool key ctrl+f
sleep 0.5
xdotool type --delay 60 "semicolon"
sleep 0.8
shot velk-5-find
xdotool key Return
sleep 0.8
shot velk-6-find-next
xdotool key Escape
sleep 0.5

echo "5. the wheel up again, then the button back to the newest record"
at 760 420
for _ in 1 2 3 4 5 6; do
    xdotool click 4
    sleep 0.05
done
sleep 1
shot velk-7-scrolled-up-again
# Centred on the transcript, 12 px above its bottom edge (the composer's top at this size).
press "${BUTTON_X:-736}" "${BUTTON_Y:-782}"
sleep 1
shot velk-8-back-at-tail

xdotool windowactivate --sync "$main" key ctrl+q 2>/dev/null || true
wait "$app" || true
echo "done"
