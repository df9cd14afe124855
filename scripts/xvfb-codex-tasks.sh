#!/usr/bin/env bash
# Runs the real main window on a virtual display with the pinned `codex` first on PATH, opens the Chat
# mode's Codex source and, once the owned App Server is ready, drives the task views: the sidebar's NEW TASK
# (the folder picker answered with a fresh workspace), the stage with its activity switch, and the
# context panel's diagnostics. Screenshots at each step; quits by Ctrl+Q. Needs what
# scripts/xvfb-codex-source.sh needs (run it inside dbus-run-session with an unlocked gnome-keyring).
#   scripts/xvfb-codex-tasks.sh build/bin/orvilan-desktop shots
set -euo pipefail
binary=${1:?binary}
shots=${2:?folder for screenshots}
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
mkdir -p "$shots"
number=150
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
display=:$number
fbdir=$(mktemp -d)
Xvfb $display -screen 0 1600x900x24 -nolisten tcp -fbdir "$fbdir" &
xvfb=$!
export DISPLAY=$display
sleep 1
openbox >/dev/null 2>&1 &
manager=$!
home=$(mktemp -d)
trap 'kill $manager $xvfb 2>/dev/null || true; rm -rf "$home" "$fbdir"' EXIT
mkdir -p "$home/bin" "$home/codex-home" "$home/workspace" "$home/runtime"
chmod 700 "$home/runtime"
ln -s "$codex_bin" "$home/bin/codex"
# A runtime folder of its own, so that another running instance is not the one that answers.
HOME=$home XDG_RUNTIME_DIR=$home/runtime CODEX_HOME=$home/codex-home PATH=$home/bin:$PATH "$binary" &
app=$!
main=$(xdotool search --sync --onlyvisible --name "^ORVILAN$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$main")"
# The framebuffer file shows nested windows that `xwd -root` may leave black.
# ImageMagick's own converter, should another "convert" come first on PATH.
convert=$(command -v convert-im6.q16 || command -v convert)
shot() { "$convert" "xwd:$fbdir/Xvfb_screen0" "$shots/$1.png"; echo "screenshot $shots/$1.png"; }
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep "${3:-1}"; }
sleep 1
# The rail: six views of 28 px from y 38, a 9 px divider, then the modes Dashboard, Virality, Brain, Chat.
click 18 $((34 + 4 + 6 * 28 + 9 + 3 * 28 + 14))
echo "click the CODEX tab"
click "${CODEX_TAB_X:-389}" "${CODEX_TAB_Y:-55}" 8
shot codex-ready
echo "NEW TASK in the sidebar"
click "${NEW_TASK_X:-100}" "${NEW_TASK_Y:-162}" 2
shot codex-folder-picker
xdotool type --delay 20 "$home/workspace"
xdotool key Return
sleep 6
shot codex-task
echo "the context panel scrolled to its end"
xdotool mousemove $((X + 1290)) $((Y + 600))
for _ in $(seq 1 15); do xdotool click 5; done
sleep 1
kill -0 $app 2>/dev/null || { echo "the window died while its context panel scrolled"; exit 1; }
shot codex-context
xdotool key ctrl+q
set +e
wait $app
code=$?
echo "exit code $code"
exit $code
