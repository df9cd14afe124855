#!/usr/bin/env bash
# Runs the real git window and then the real brain window, each alone ("--git", "--brain"), on a virtual
# display with a fresh profile: each window's own tour must start by itself about 700 ms after it shows
# and walk its cards with Right, the spotlight on the control each card names. The git window follows a
# Claude Code session written here, whose agent works in a small repository made here. A screenshot before
# the start and one per card (look at them: each card lights its control; the brain window's lane strip
# step is passed over, since one window alone has no lanes), then "onboarding.json" is printed; the run
# fails unless it records both tours. Needs Xvfb, openbox, xdotool, xprop, xdpyinfo and git
# (scripts/xvfb-lib.sh).
#   scripts/xvfb-anchors.sh build/bin/orvilan-desktop shots
set -euo pipefail
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
log() { echo "[$(date +%T.%3N)] $*"; }
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"

# A repository of a few commits and a session whose agent works in it and has just run git there.
repo=$home/work/sample
mkdir -p "$repo"
git -C "$repo" init -q -b main
for n in 1 2 3 4 5; do
    echo "note $n" >"$repo/note-$n.txt"
    git -C "$repo" add . >/dev/null
    GIT_AUTHOR_NAME=Agent GIT_AUTHOR_EMAIL=agent@example.invalid GIT_COMMITTER_NAME=Agent \
        GIT_COMMITTER_EMAIL=agent@example.invalid git -C "$repo" commit -q -m "Note $n"
done
git -C "$repo" branch feature
projects=$home/.claude/projects/-work-sample
mkdir -p "$projects"
id=0c5d8b4e-6a1f-4c2e-8f3b-7d9e1a2b3c4d
t0=$(date -u -d '-3 minutes' +%Y-%m-%dT%H:%M:%S.000Z)
t1=$(date -u -d '-2 minutes' +%Y-%m-%dT%H:%M:%S.000Z)
common="\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"$repo\",\"sessionId\":\"$id\",\"version\":\"2.1.17\",\"gitBranch\":\"main\""
{
    echo "{\"parentUuid\":null,$common,\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Commit the notes.\"},\"uuid\":\"u1\",\"timestamp\":\"$t0\"}"
    echo "{\"parentUuid\":\"u1\",$common,\"message\":{\"model\":\"claude-sonnet-4-5\",\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"Bash\",\"input\":{\"command\":\"git status --short\",\"description\":\"What changed\"}}],\"stop_reason\":null,\"usage\":{\"input_tokens\":10,\"output_tokens\":10}},\"type\":\"assistant\",\"uuid\":\"a1\",\"timestamp\":\"$t1\"}"
} >"$projects/$id.jsonl"

xvfb_start "${ORVILAN_DISPLAY_NUMBER:-164}"

# Starts the program alone with the window flag $1, waits for the window titled $2, then screenshots the
# window before its tour starts and each of its $3 cards, stepping with Right; the last Right ends it.
tour() {
    local flag=$1 title=$2 cards=$3 name=${1#--}
    unset ORVILAN_DISABLE_ONBOARDING
    HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$binary" "$flag" \
        >"$shots/$name.log" 2>&1 &
    app=$!
    local window=
    xvfb_await_window "^$title\$" 150 0.1 || fail "the $name window did not show"
    log "$name window shown"
    sleep 0.3
    shot "anchors-$name-0-before-start"
    sleep 1.2
    # The keys go to the focused window.
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool search --onlyvisible --name "^$title\$" | sed "s/^/  window /"
    for card in $(seq 1 "$cards"); do
        shot "anchors-$name-$card"
        xdotool key Right
        # Past a missing optional control's 0.6 s as well.
        sleep 1
    done
    shot "anchors-$name-after"
    # Closed as the window manager closes it (Alt+F4 in openbox): a window run alone quits with it.
    xdotool key alt+F4
    for _ in $(seq 1 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app" 2>/dev/null && fail "the $name window did not close"
    set +e
    wait $app
    local code=$?
    set -e
    app=
    log "$name exit code $code"
}

tour --git "ORVILAN Git" 3
# Five cards, the lane strip's passed over: four shown.
tour --brain "ORVILAN Brain" 4

progress=$home/data/ORVILAN-preview/onboarding.json
[ -f "$progress" ] || fail "no onboarding.json was written"
cp "$progress" "$shots/onboarding.json"
cat "$progress"
echo
grep -q '"git": 1' "$progress" || fail "the git tour is not recorded"
grep -q '"brain": 1' "$progress" || fail "the brain tour is not recorded"
log "both tours recorded"
