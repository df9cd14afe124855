#!/usr/bin/env bash
# Runs the real git window on a virtual display over the repository of scripts/git-sample-repo.sh (3,000
# commits on 12 branches, merges, tags, stashes, a second worktree), followed through a Claude Code session
# written here whose agent ran git after a thought thirty lines long: alone with "--git", a commit selected, the list scrolled to its middle,
# a commit made while the window is open, closed with Escape; opened from the main window (Ctrl+Shift+G);
# then a repository that is removed while shown, a folder outside any repository, and git missing (hidden
# in a mount namespace of its own). Screenshots go to the folder given, read from the virtual display's
# frame buffer; the X server and openbox are each waited for (scripts/xvfb-lib.sh). Needs Xvfb, openbox,
# xdotool, python3 and unshare.
#   scripts/xvfb-git-window.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
here=$(dirname "$(realpath "$0")")
mkdir -p "$shots"
# The X server and openbox, each waited for, the run's private folder, screenshots and the exit
# (scripts/xvfb-lib.sh); the application's home is a folder inside it.
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
work=$home
apphome=$work/home
mkdir -p "$apphome"

repo=$("$here/git-sample-repo.sh" "$work/sample")
echo "sample repository: $repo ($(git -C "$repo" rev-list --all --count) commits, $(git -C "$repo" branch | wc -l) branches)"

# The followed session: a Claude Code transcript in the home's projects folder whose agent works in $1
# and has just run git there. Written anew for each start, so that it is the newest session.
session() {
    local cwd=$1 projects=$apphome/.claude/projects/-work-sample
    rm -rf "$apphome/.claude"
    mkdir -p "$projects"
    local id=5b6f0e52-1f3c-4d7a-9a55-2f1c8e7d9a10 t0 t1 t2 t3
    t0=$(date -u -d '-6 minutes' +%Y-%m-%dT%H:%M:%S.000Z)
    t1=$(date -u -d '-5 minutes' +%Y-%m-%dT%H:%M:%S.000Z)
    t2=$(date -u -d '-4 minutes' +%Y-%m-%dT%H:%M:%S.000Z)
    t3=$(date -u -d '-3 minutes' +%Y-%m-%dT%H:%M:%S.000Z)
    local common="\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"$cwd\",\"sessionId\":\"$id\",\"version\":\"2.1.17\",\"gitBranch\":\"main\""
    {
        echo "{\"parentUuid\":null,$common,\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Tidy the graph notes and commit them.\"},\"uuid\":\"u1\",\"timestamp\":\"$t0\"}"
        echo "{\"parentUuid\":\"u1\",$common,\"message\":{\"model\":\"claude-sonnet-4-5\",\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\",\"thinking\":\"Look at what changed before committing anything.\\nLine 2 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 3 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 4 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 5 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 6 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 7 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 8 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 9 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 10 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 11 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 12 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 13 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 14 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 15 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 16 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 17 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 18 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 19 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 20 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 21 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 22 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 23 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 24 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 25 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 26 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 27 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 28 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 29 of a long thought: check the graph notes, the stash and the branch before pushing.\\nLine 30 of a long thought: check the graph notes, the stash and the branch before pushing.\",\"signature\":\"\"},{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"Bash\",\"input\":{\"command\":\"git status --short && git stash list\",\"description\":\"What changed\"}}],\"stop_reason\":null,\"usage\":{\"input_tokens\":10,\"output_tokens\":10}},\"type\":\"assistant\",\"uuid\":\"a1\",\"timestamp\":\"$t1\"}"
        echo "{\"parentUuid\":\"a1\",$common,\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_1\",\"type\":\"tool_result\",\"content\":\"?? notes.txt\",\"is_error\":false}]},\"uuid\":\"u2\",\"timestamp\":\"$t2\"}"
        echo "{\"parentUuid\":\"u2\",$common,\"message\":{\"model\":\"claude-sonnet-4-5\",\"id\":\"msg_2\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\",\"thinking\":\"Only the scratch file is new; push the branch as it is.\",\"signature\":\"\"},{\"type\":\"tool_use\",\"id\":\"toolu_2\",\"name\":\"Bash\",\"input\":{\"command\":\"git push origin main\",\"description\":\"Push\"}}],\"stop_reason\":null,\"usage\":{\"input_tokens\":10,\"output_tokens\":10}},\"type\":\"assistant\",\"uuid\":\"a2\",\"timestamp\":\"$t3\"}"
        echo "{\"parentUuid\":\"a2\",$common,\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_2\",\"type\":\"tool_result\",\"content\":\"fatal: 'origin' does not appear to be a git repository\",\"is_error\":true}]},\"uuid\":\"u3\",\"timestamp\":\"$t3\"}"
    } >"$projects/$id.jsonl"
}

# A digest of the frame buffer's rectangle of width $3 and height $4 at ($1, $2).
region_digest() {
    python3 - "$home/frames/Xvfb_screen0" "$@" <<'PY'
import hashlib, struct, sys
data = open(sys.argv[1], 'rb').read()
fields = struct.unpack('>25I', data[:100])
header, width, bits, per_line, colours = fields[0], fields[4], fields[11], fields[12], fields[19]
x, y, w, h = (int(v) for v in sys.argv[2:6])
step = bits // 8
pixels = data[header + 12 * colours:]
digest = hashlib.sha1()
for row in range(y, y + h):
    digest.update(pixels[row * per_line + x * step:row * per_line + (x + w) * step])
print(digest.hexdigest())
PY
}
# Starts the program with the arguments after the first two and waits for the window whose title is $2;
# $1 "no-git" runs it where /usr/bin (and /bin, its link on merged systems) is an empty folder, so that no
# git can be found; "-" as it is.
start() {
    local how=$1 title=$2
    shift 2
    if [ "$how" = no-git ]; then
        HOME=$apphome PATH=/usr/bin:/bin unshare -rm sh -c 'mount -t tmpfs none /usr/bin && exec "$@"' sh \
            "$binary" "$@" >"$work/out.txt" 2>&1 &
    else
        HOME=$apphome "$binary" "$@" >"$work/out.txt" 2>&1 &
    fi
    app=$!
    win=$(xdotool search --sync --onlyvisible --name "^$title\$" | head -1)
    sleep 2.5
}
keys() { xdotool windowactivate --sync "$win" key --delay 120 "$@"; sleep 0.6; }
finish() {
    wait "$app" || true
    app=
}
status=0

xvfb_start 160 1600x1000

echo "1. --git alone on the sample repository"
session "$repo"
start - 'ORVILAN Git' --git
eval "$(xdotool getwindowgeometry --shell "$win")"
echo "  git window at $X,$Y size ${WIDTH}x$HEIGHT"
shot 1-git-alone
keys f j j j
shot 2-commit-detail
# The wheel over the commit list, down to its middle (about 20 px a notch, 26 px a row).
xdotool mousemove --window "$win" 700 600
xdotool click --repeat 1900 --delay 2 5
sleep 0.8
shot 3-scrolled-to-the-middle
# Back to the top, where a new commit comes in as the first row; the time until that row changes on
# screen is measured from the frame buffer.
xdotool click --repeat 2100 --delay 1 4
sleep 0.8
first_row() { region_digest $((X + 440)) $((Y + 233)) 600 22; }
before_row=$(first_row)
before=$(date +%s.%N)
GIT_AUTHOR_NAME="Ada Tester" GIT_AUTHOR_EMAIL=ada@example.com GIT_COMMITTER_NAME="Ada Tester" \
    GIT_COMMITTER_EMAIL=ada@example.com git -C "$repo" commit -q --allow-empty -m "Made while the window is open"
shown_after=
for step in $(seq 1 100); do
    if [ "$(first_row)" != "$before_row" ]; then
        shown_after=$(echo "$(date +%s.%N) - $before" | bc)
        break
    fi
    sleep 0.05
done
if [ -n "$shown_after" ]; then
    echo "  the new commit showed $shown_after s after it was made"
else
    echo "  the new commit did not show within 10 s"
    status=1
fi
sleep 0.3
shot 4-new-commit
keys Escape Escape
finish
echo "  Escape twice: the stand-alone run ended"

echo "2. from the main window"
session "$repo"
start - 'ORVILAN'
main=$win
xdotool windowactivate --sync "$main" key ctrl+shift+g
win=$(xdotool search --sync --onlyvisible --name '^ORVILAN Git$' | head -1)
sleep 2
shot 5-from-the-main-window
xdotool windowactivate --sync "$main" key ctrl+q
finish

echo "3. a repository removed while it is shown"
cp -a "$repo" "$work/doomed"
session "$work/doomed"
start - 'ORVILAN Git' --git
shot 6-before-removal
rm -rf "$work/doomed"
sleep 2
shot 7-repository-removed
keys Escape
finish

echo "4. a folder outside any repository"
mkdir -p "$work/plain"
session "$work/plain"
start - 'ORVILAN Git' --git
shot 8-not-a-repository
keys Escape
finish

echo "5. git not installed"
session "$repo"
start no-git 'ORVILAN Git' --git
shot 9-git-not-installed
keys Escape
finish
echo "done, status $status"
exit $status
