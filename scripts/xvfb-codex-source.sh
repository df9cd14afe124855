#!/usr/bin/env bash
# Runs the real main window on a virtual display with the pinned `codex` first on PATH, opens the Chat
# mode's Codex source and checks that its owned App Server starts, then quits by Ctrl+Q and checks that
# no App Server is left. Screenshots of the Chat mode before and after the source switch. The X server and
# openbox are each waited for (scripts/xvfb-lib.sh). Needs Xvfb, openbox, xdotool, xdpyinfo and xprop;
# the codex program of scripts/prepare-test-tools.sh; a Secret Service
# for the owned server's token (run it as .ci/run runs the tests, inside dbus-run-session with an
# unlocked gnome-keyring).
#   scripts/xvfb-codex-source.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "${ORVILAN_XVFB_DISPLAY:-140}"
mkdir -p "$home/bin" "$home/codex-home"
ln -s "$codex_bin" "$home/bin/codex"
HOME=$home CODEX_HOME=$home/codex-home PATH=$home/bin:$PATH "$binary" &
app=$!
xdotool search --sync --onlyvisible --name '^ORVILAN$' >/dev/null
eval "$(xdotool search --onlyvisible --name '^ORVILAN$' getwindowgeometry --shell)"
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
code=0
xvfb_app_exit || code=$?
sleep 1
echo "App Servers left: $(servers)"
exit $code
