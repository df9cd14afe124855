#!/usr/bin/env bash
# Ends the real main window by SIGTERM, as a logout or `kill` does, while it runs the three kinds of child
# it has: a git run (the git window follows a session's repository, and its `git status` is one that takes
# long), a terminal card's shell with a job in the background, and the owned Codex App Server (the Chat
# mode's Codex source, against the loopback model stand-in). Before the signal it lists every process
# below the application; afterwards it checks that none of them runs, that the application quit as Quit
# does (exit code 0) and that the git window's place is in its file. A screenshot before and after.
#
# Runs inside its own D-Bus session with an unlocked keyring (the owned server's token) and the AT-SPI
# bus. Needs Xvfb, openbox, xdotool, xprop, xdpyinfo, gnome-keyring, at-spi2-core, python3-pyatspi, git,
# the codex program of scripts/prepare-test-tools.sh and the model stand-in (built with the tests).
#   scripts/xvfb-quit-signal.sh build/bin/orvilan-desktop build/src/codex/orvilan-fake-model shots
set -euo pipefail
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
if [ -z "${ORVILAN_QUIT_SIGNAL_SESSION:-}" ]; then
    exec env ORVILAN_QUIT_SIGNAL_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
binary=$(realpath "${1:?binary}")
model_bin=$(realpath "${2:?orvilan-fake-model}")
shots=$(realpath -m "${3:?folder for screenshots}")
codex_bin=${ORVILAN_TEST_CODEX:-$HOME/.cache/orvilan-test-tools/codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex}
[ -x "$codex_bin" ] || { echo "no codex program at $codex_bin (scripts/prepare-test-tools.sh)"; exit 1; }
mkdir -p "$shots"
log() { echo "[$(date +%T)] $*"; }
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start "${ORVILAN_DISPLAY_NUMBER:-150}"
atspi() { /usr/bin/python3 "$here/atspi-walk.py" "$@"; }

mkdir -p "$home/bin" "$home/codex-home" "$home/runtime" "$home/keyring" "$home/repository"
chmod 700 "$home/runtime"
ln -s "$codex_bin" "$home/bin/codex"
# git as it is, but a `git status` that takes long, as on a large repository: it is running when the
# signal comes. Its pid is written down first.
real_git=$(command -v git)
cat >"$home/bin/git" <<EOF
#!/bin/sh
echo "\$*" >>"$home/git-calls"
for word in "\$@"; do
    if [ "\$word" = status ]; then echo \$\$ >>"$home/git-status-pids"; exec sleep 900; fi
done
exec "$real_git" "\$@"
EOF
chmod +x "$home/bin/git"
# The application takes its PATH from the login shell.
echo "export PATH=\"$home/bin:\$PATH\"" >"$home/.bash_profile"
git -C "$home/repository" init -q
git -C "$home/repository" -c user.name=t -c user.email=t@t commit -q --allow-empty -m "first"

# The followed session: a Claude Code transcript whose agent works in the repository.
projects=$home/.claude/projects/-repository
mkdir -p "$projects"
now=$(date -u +%Y-%m-%dT%H:%M:%S.000Z)
echo "{\"parentUuid\":null,\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"$home/repository\",\"sessionId\":\"5b6f0e52-1f3c-4d7a-9a55-2f1c8e7d9a10\",\"version\":\"2.1.17\",\"gitBranch\":\"main\",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Look at the repository.\"},\"uuid\":\"u1\",\"timestamp\":\"$now\"}" \
    >"$projects/5b6f0e52-1f3c-4d7a-9a55-2f1c8e7d9a10.jsonl"

echo pw | XDG_DATA_HOME="$home/keyring" gnome-keyring-daemon --unlock --components=secrets >/dev/null
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
xvfb_track $!
"$model_bin" "$home/codex-home" "$home/model-requests.log" >"$home/model.url" &
xvfb_track $!
for _ in $(seq 1 50); do [ -s "$home/codex-home/config.toml" ] && break; sleep 0.1; done
[ -s "$home/codex-home/config.toml" ] || fail "the model stand-in wrote no config"

HOME=$home XDG_RUNTIME_DIR=$home/runtime CODEX_HOME=$home/codex-home PATH=$home/bin:$PATH SHELL=/bin/bash \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" >"$shots/app.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 150 0.2 || fail "no visible main window after 30 s"
main=$window
log "main window $main is visible"
sleep 1

log "1. the owned Codex App Server: the Chat mode's Codex source"
atspi --press "page tab|Chat mode" >/dev/null || fail "no Chat mode on the rail"
sleep 1
atspi --press "page tab|CODEX" >/dev/null || log "no CODEX tab found by name"
for _ in $(seq 1 60); do
    atspi --dump "$home/tree.txt" >/dev/null 2>&1 || true
    grep -qE "READY|Ready" "$home/tree.txt" && break
    sleep 1
done
grep -qE "READY|Ready" "$home/tree.txt" || log "the owned App Server did not report Ready"
shot 01-codex-ready

log "2. a terminal card's shell in the Canvas mode, with a job in the background"
xdotool windowactivate --sync "$main" key ctrl+shift+k
sleep 1.5
atspi --press "push button|TERMINAL card: click to add one, or drag it onto the canvas" >/dev/null \
    || fail "no terminal button on the canvas palette"
sleep 3
eval "$(xdotool getwindowgeometry --shell "$main")"
# The new card sits in the middle of the canvas; a click there gives it the keys.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
sleep 0.5
xdotool type --delay 20 "sleep 900 & echo \$\$ >$home/shell-pid"
xdotool key Return
for _ in $(seq 1 50); do [ -s "$home/shell-pid" ] && break; sleep 0.2; done
[ -s "$home/shell-pid" ] || fail "the terminal card's shell never ran the line typed"
sleep 1
shot 02-terminal-card

log "3. the git window (Ctrl+Shift+G), moved so that it has a place to keep"
xdotool windowactivate --sync "$main" key ctrl+shift+g
xvfb_await_window '^ORVILAN Git' 100 0.2 || fail "no git window"
git_window=$window
xdotool windowmove --sync "$git_window" 210 140
for _ in $(seq 1 100); do [ -s "$home/git-status-pids" ] && break; sleep 0.2; done
if [ ! -s "$home/git-status-pids" ]; then
    shot 01-no-git-status
    log "git was run as: $(sort "$home/git-calls" 2>/dev/null | uniq -c | head -20)"
    fail "the git window never ran git status"
fi
sleep 1
shot 03-git-window

# Every process below the application, as it is just before the signal.
descendants() {
    local parent=$1 child
    for child in $(ps -o pid= --ppid "$parent" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}
running() { # alive and not a zombie waiting for its reaper
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}
mapfile -t below < <(descendants "$app")
log "below the application (${#below[@]} processes):"
shell=$(cat "$home/shell-pid")
git_status=$(tail -1 "$home/git-status-pids")
for pid in "${below[@]}"; do
    role=
    [ "$pid" = "$shell" ] && role="(the terminal card's shell) "
    [ "$pid" = "$git_status" ] && role="(git status) "
    [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$shell" ] && role="(the shell's job) "
    echo "    $pid $role$(ps -o args= -p "$pid" 2>/dev/null | cut -c1-100)"
done
kinds=$(for pid in "${below[@]}"; do ps -o args= -p "$pid" 2>/dev/null; done)
grep -q "codex app-server" <<<"$kinds" || fail "no Codex App Server below the application"
grep -q "sleep 900" <<<"$kinds" || fail "no git status or shell job below the application"
grep -qx "$shell" < <(printf '%s\n' "${below[@]}") || fail "the terminal's shell is not below the application"
grep -qx "$git_status" < <(printf '%s\n' "${below[@]}") || fail "git status is not below the application"

log "4. SIGTERM"
started=$(date +%s.%N)
kill -TERM "$app"
code=0
xvfb_app_exit || code=$?
took=$(echo "$(date +%s.%N) - $started" | bc)
log "the application ended after $(echo "$took" | cut -c1-4) s"
sleep 1
shot 04-after-the-signal
status=0
[ "$code" = 0 ] || { log "FAILED: exit code $code, not a quit"; status=1; }
# A quit waits for no child: git's own 20 s limit once held the teardown.
[ "$(echo "$took < 10" | bc)" = 1 ] || { log "FAILED: the quit took $took s"; status=1; }
left=0
for pid in "${below[@]}"; do
    if running "$pid"; then
        log "FAILED: still running: $pid $(ps -o args= -p "$pid" 2>/dev/null)"
        left=$((left + 1))
    fi
done
[ $left = 0 ] && log "nothing of the ${#below[@]} processes is left running" || status=1
place=$home/.local/share/ORVILAN-preview/git-window.json
if [ -s "$place" ]; then
    log "the git window's place: $(tr -d '\n ' <"$place")"
else
    log "FAILED: no git window place in $place"
    status=1
fi
[ $status = 0 ] && log "PASSED" || log "FAILED"
exit $status
