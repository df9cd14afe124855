#!/usr/bin/env bash
# Runs the real main window on a virtual display with the pinned `codex` first on PATH, opens the Chat
# mode's Codex source and checks that its owned App Server starts, then quits by Ctrl+Q and checks that
# no App Server is left. Screenshots of the Chat mode before and after the source switch. Needs Xvfb,
# openbox, xdotool, xdpyinfo, xprop, xwd and ImageMagick; the codex program of scripts/prepare-test-tools.sh; a Secret Service
# for the owned server's token (run it as .ci/run runs the tests, inside dbus-run-session with an
# unlocked gnome-keyring).
#   scripts/xvfb-codex-source.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=${1:?binary}
shots=${2:?folder for screenshots}
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
mkdir -p "$shots"
number=${ORVILAN_XVFB_DISPLAY:-140}
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
display=:$number
Xvfb $display -screen 0 1600x900x24 -nolisten tcp &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
manager=$!
# A window mapped while openbox is still starting can stay unmapped for good: wait until it names itself.
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
home=$(mktemp -d)
trap 'kill $manager $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/bin" "$home/codex-home"
ln -s "$codex_bin" "$home/bin/codex"
HOME=$home CODEX_HOME=$home/codex-home PATH=$home/bin:$PATH "$binary" &
app=$!
xdotool search --sync --onlyvisible --name '^ORVILAN$' >/dev/null
eval "$(xdotool search --onlyvisible --name '^ORVILAN$' getwindowgeometry --shell)"
shot() {
    xwd -root -silent > "$shots/$1.xwd"
    convert "xwd:$shots/$1.xwd" "$shots/$1.png" 2>/dev/null || python3 "$(dirname "$0")/xwd-to-png.py" "$shots/$1.xwd" "$shots/$1.png"
    rm -f "$shots/$1.xwd"
    echo "screenshot $shots/$1.png"
}
# The App Servers started for this run: codex processes whose CODEX_HOME is ours.
servers() {
    local count=0 pid
    for pid in $(pgrep -x codex || true); do
        { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "CODEX_HOME=$home/codex-home" && count=$((count + 1))
    done
    echo $count
}
sleep 1
# The rail: six views of 28 px from y 38, a 9 px divider, then the modes Dashboard, Virality, Brain, Chat.
xdotool mousemove $((X + 18)) $((Y + 34 + 4 + 6 * 28 + 9 + 3 * 28 + 14)) click 1
sleep 1
shot chat-mode
echo "App Servers before the Codex source: $(servers)"
# The source tabs lead the chat stage's header: ORVILAN, CODEX (an icon while the stage is narrow), VELK.
echo "click the CODEX tab"
xdotool mousemove $((X + ${CODEX_TAB_X:-389})) $((Y + ${CODEX_TAB_Y:-55})) click 1
for _ in $(seq 1 60); do [ "$(servers)" -gt 0 ] && break; sleep 0.5; done
shot codex-source
echo "App Servers after the Codex source: $(servers)"
xdotool key ctrl+q
set +e
wait $app
code=$?
sleep 1
echo "exit code $code; App Servers left: $(servers)"
exit $code
