#!/usr/bin/env bash
# Runs the real memory window on a virtual display over a home of its own that holds several agents'
# memory, rule, skill and instruction files: nested rules, front matter, [[links]], a memory index, a
# symbolic link to a key outside the allowed places, a named pipe and a 10 MB file. First "--memory" alone:
# the tree, a file in the reader, a file edited while the window is open (read again at the next rescan),
# the too-large file, About you and What loads here, and I, with which the element inspector picks in the
# window and locks on a click; then the main window, which opens it with Ctrl+Shift+M. Screenshots go to
# the folder given, read from the virtual display's frame buffer; the X server and openbox are each waited
# for (scripts/xvfb-lib.sh). Needs Xvfb, openbox and xdotool.
#   scripts/xvfb-memory-window.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
mkdir -p "$shots"
# The X server and openbox, each waited for, the private home and the screenshots.
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
export XDG_DATA_HOME=$home/.local/share
unset LOCALAPPDATA

put() { mkdir -p "$(dirname "$1")"; cat >"$1"; }

# The agents' files.
project=$home/work/shop
put "$home/.claude/CLAUDE.md" <<'EOF'
# Global rules

- Always run the tests before a commit.
- Prefer small functions with full words.
EOF
put "$home/.claude/rules/style/naming.md" <<'EOF'
# Naming

Names say what a thing is, never how it is built.
EOF
put "$home/.claude/rules/style/deep/errors.md" <<'EOF'
# Errors

Errors are values with an English sentence.
EOF
put "$home/.claude/skills/release/SKILL.md" <<'EOF'
---
name: release
description: Cut a release with a changelog
---
# Release
EOF
memory=$home/.claude/projects/$(printf '%s' "$project" | sed 's/[^A-Za-z0-9]/-/g')/memory
put "$memory/MEMORY.md" <<'EOF'
# Memory index

- [Deploy](deploy.md) – how we ship
- [User role](user_role.md) – who I work for
- [Old note](gone.md) – removed last week
EOF
put "$memory/deploy.md" <<'EOF'
---
name: Deploy on Tuesdays
description: Ship only on Tuesdays, after the smoke tests
type: feedback
originSessionId: 7d1f0a52-0000-4000-8000-000000000001
---
We deploy on Tuesdays. See [[user_role]] and [[nowhere]].

```sh
make deploy
```
EOF
put "$memory/user_role.md" <<'EOF'
---
name: Backend developer
description: Works on the payment service, prefers terse answers
type: user
---
The user is a backend developer on the payment service.
EOF
put "$home/.claude/projects/$(basename "$(dirname "$memory")")/7d1f0a52-0000-4000-8000-000000000001.jsonl" <<EOF
{"parentUuid":null,"isSidechain":false,"cwd":"$project","sessionId":"7d1f0a52-0000-4000-8000-000000000001","type":"user","message":{"role":"user","content":"hello"},"uuid":"u1","timestamp":"2026-12-18T04:00:00.000Z"}
EOF
put "$project/CLAUDE.md" <<'EOF'
# Shop

The shop's own rules: money is kept in cents.
EOF
put "$project/AGENTS.md" <<'EOF'
# Agents

Run `make check` before you finish.
EOF
put "$project/.cursor/rules/react.mdc" <<'EOF'
---
description: React components
globs: src/**/*.tsx
---
# React

Function components only.
EOF
put "$project/.claude/rules/sql.md" <<'EOF'
# SQL

Every migration has a down step.
EOF
put "$home/.codex/AGENTS.md" <<'EOF'
# Codex

Answer in plain words.
EOF
put "$home/.codex/memories/memory_summary.md" <<'EOF'
# Memory summary

## User Profile

Backend developer; likes short answers and tables.

## User preferences

- Metric units.
- No emoji.
EOF
put "$home/.gemini/GEMINI.md" <<'EOF'

Prefers British spelling.

EOF
# Refused: a link that leads to a key outside the allowed places, a named pipe, and a 10 MB file.
mkdir -p "$home/.ssh" "$home/.claude/rules/odd"
echo "-----BEGIN KEY-----" >"$home/.ssh/id_ed25519"
ln -s "$home/.ssh/id_ed25519" "$home/.claude/rules/odd/key.md"
mkfifo "$home/.claude/rules/odd/pipe.md"
{ echo "# Huge"; head -c 10485760 /dev/zero | tr '\0' 'x'; } >"$home/.claude/rules/huge.md"

# Clicks at a point of the memory window, from its top left corner.
at() { xdotool mousemove --window "$memwin" "$1" "$2" click 1; sleep "${3:-0.6}"; }

xvfb_start 160 1600x1000
echo "1. --memory alone"
HOME=$home "$binary" --memory >/dev/null 2>"$home/stderr" &
app=$!
memwin=$(xdotool search --sync --onlyvisible --name '^ORVILAN Memory$' | head -1)
sleep 4
eval "$(xdotool getwindowgeometry --shell "$memwin")"
echo "  memory window at $X,$Y size ${WIDTH}x$HEIGHT"
shot 1-about-you
# The title bar is 34 high, the chips row 44; the sidebar's entries, the search field, then the tree's
# 28 px rows start at 34 + 44 + 8 + 30 + 6 + 30 + 6 + 30 + 6 = 194.
TREE=194
at 60 $((TREE + 14))
shot 2-tree-claude-open
at 60 $((TREE + 28 + 14))
at 60 $((TREE + 56 + 14))
shot 3-tree-scopes-open
# Search for the deploy note and open it.
at 150 $((34 + 44 + 8 + 30 + 6 + 30 + 6 + 15))
xdotool type --delay 30 "tuesdays"
sleep 0.6
at 100 $((TREE + 14))
shot 4-reader-deploy
echo "  edited while open: a line added to deploy.md"
printf '\nEdited while the window was open.\n' >>"$memory/deploy.md"
sleep 4
shot 5-reader-after-edit
at 150 $((34 + 44 + 8 + 30 + 6 + 30 + 6 + 15))
xdotool key --clearmodifiers ctrl+a BackSpace
sleep 0.3
xdotool type --delay 30 "huge"
sleep 0.6
at 100 $((TREE + 14))
shot 6-reader-too-large
xdotool key Escape
sleep 0.5
at 60 $((34 + 44 + 8 + 30 + 6 + 15))
shot 7-what-loads-here
echo "  I: the inspector picks in the memory window; a click on the chips row locks and copies it"
xdotool key i
sleep 1.5
xdotool mousemove --window "$memwin" 330 $((34 + 22))
sleep 1
xdotool mousemove --window "$memwin" 336 $((34 + 22))
sleep 0.8
shot 8-inspector-picking
xdotool click 1
sleep 1.2
shot 9-inspector-locked
xdotool windowactivate --sync "$memwin"
xdotool key Escape
sleep 0.6
xdotool key Escape
sleep 1
if kill -0 "$app" 2>/dev/null; then echo "  STILL RUNNING after Escape on the last window"; else echo "  quit with its last window"; fi
wait "$app" 2>/dev/null || true
app=
echo "  place file: $(tr -d '\n' <"$home/.local/share/ORVILAN-preview/memory-window.json")"

echo "2. from the main window (Ctrl+Shift+M)"
HOME=$home "$binary" >/dev/null 2>&1 &
app=$!
main=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
sleep 1
xdotool windowactivate --sync "$main" key ctrl+shift+m
memwin=$(xdotool search --sync --onlyvisible --name '^ORVILAN Memory$' | head -1)
sleep 4
shot 10-from-main-window
xdotool windowactivate --sync "$main" key ctrl+q
wait "$app" || true
app=
echo "done"
