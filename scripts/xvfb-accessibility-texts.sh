#!/usr/bin/env bash
# What a screen reader reads in each window, beside what the window shows: on a virtual display inside a
# private D-Bus session with the AT-SPI bus running, the main window, the runtime log (opened from it with
# Ctrl+Shift+L), and then each window run alone (--brain, --live-diff, --plan, --git, --memory, --canvas)
# start over a home made by scripts/plan-fixture-home.py (agent sessions, plans, a repository) with a few
# memory files added. For each: a screenshot, the accessibility tree that atspi-walk.py walks over AT-SPI,
# and the tree's static texts (the "label" nodes, one per text run) with the text input's value, caret
# and selection where one has the focus. The X server and openbox are each waited for
# (scripts/xvfb-lib.sh). Needs Xvfb, openbox, xdotool, xprop, xdpyinfo, dbus-run-session, at-spi2-core
# and python3-pyatspi.
#   scripts/xvfb-accessibility-texts.sh build/bin/orvilan-desktop shots
set -euo pipefail
if [ -z "${ORVILAN_A11Y_SESSION:-}" ]; then
    exec env ORVILAN_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
number=${3:-181}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "$number"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
xvfb_track $!
sleep 1

python3 "$here/plan-fixture-home.py" make "$home" >/dev/null
put() { mkdir -p "$(dirname "$1")"; cat >"$1"; }
put "$home/.claude/CLAUDE.md" <<'EOF'
# House rules

Plain words; small commits.
EOF
put "$home/.codex/memories/memory_summary.md" <<'EOF'
---
type: user
---
# Memory summary

Likes tests that fail before the repair.
EOF

# Starts the application with the arguments given and waits for a window whose name starts with ORVILAN.
launch() {
    HOME=$home XDG_DATA_HOME=$home/data ORVILAN_DISABLE_ONBOARDING=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        SHELL="$here/test-login-shell.sh" "$binary" "$@" >>"$home/out.log" 2>&1 &
    app=$!
    xvfb_await_window '^ORVILAN' 150 0.2 || fail "no window for ${*:-the main window} after 30 s"
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    sleep 3
}
# The tree of the running application, its static texts, and the screen, under the name $1.
read_window() {
    /usr/bin/python3 "$here/atspi-walk.py" --dump "$shots/tree-$1.txt" >/dev/null
    # Each window's texts under its name: the frames are the application's children.
    sed -n -e 's/^  frame | \(.*\) | [^|]*$/== \1/p' -e 's/^ *label | \(.*\) | [^|]*$/\1/p' \
        "$shots/tree-$1.txt" >"$shots/texts-$1.txt"
    xvfb_say "$1: $(wc -l <"$shots/tree-$1.txt") nodes, $(grep -vc '^== ' "$shots/texts-$1.txt") texts"
    shot "window-$1"
}
finish() {
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=''
}

launch
eval "$(xdotool getwindowgeometry --shell "$window")"
# The Chat mode from the rail, with words in its composer and part of them selected.
xdotool mousemove $((X + 18)) $((Y + 34 + 4 + 6 * 28 + 9 + 3 * 28 + 14)) click 1
sleep 0.8
xdotool type --delay 40 "Summarize the parser plan"
xdotool key shift+Left shift+Left shift+Left shift+Left
sleep 0.6
read_window main-chat
/usr/bin/python3 - <<'PY' | tee "$shots/composer.txt"
import pyatspi
desktop = pyatspi.Registry.getDesktop(0)
for app in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)):
    if app is None or "orvilan" not in (app.name or "").lower():
        continue
    for node in pyatspi.findAllDescendants(app, lambda n: n.getRoleName() == "text" and n.name == "Chat message"):
        text = node.queryText()
        start, end = text.getSelection(0) if text.getNSelections() else (0, 0)
        print("composer: %r, caret %d, selection %d..%d" % (text.getText(0, -1), text.caretOffset, start, end))
PY
xdotool key ctrl+shift+l
sleep 2
read_window runtime-log
finish

for flag in brain live-diff plan git memory canvas; do
    launch "--$flag"
    read_window "$flag"
    finish
done
