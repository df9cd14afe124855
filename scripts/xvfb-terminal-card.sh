#!/usr/bin/env bash
# Runs the real canvas on a virtual display ("--canvas") and adds a shell terminal card from the
# palette: it starts at once in the user's login shell; `ls --color`, vim, top and a long `seq` are run
# in it by typing; the wheel scrolls the scrollback back and a drag selects. Screenshots come from the
# virtual display's frame buffer. Needs Xvfb, openbox and xdotool.
#   scripts/xvfb-terminal-card.sh build/bin/orvilan-desktop shots
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=${2:?folder for screenshots}
mkdir -p "$shots"
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
mkdir -p "$home/work/folder"
printf 'one\ntwo\nthree\n' >"$home/work/notes.txt"
ln -s notes.txt "$home/work/link"

xvfb_start 170

type_line() { xdotool type --delay 30 "$1"; xdotool key Return; }

SHELL=/bin/bash HOME=$home "$binary" --canvas >/dev/null 2>&1 &
app=$!
win=$(xdotool search --sync --onlyvisible --name '^ORVILAN Canvas$' | head -1)
xdotool windowmove --sync "$win" 160 90
sleep 2
# Window-relative: the palette's shell terminal is the third item from its end.
xdotool mousemove --window "$win" 30 461 click 1
sleep 2
shot 01-shell-started
xdotool mousemove --window "$win" 640 410 click 1
sleep 0.3
type_line 'cd ~/work; ls --color -la'
sleep 1
shot 02-ls-color
type_line 'vim notes.txt'
sleep 1.5
shot 03-vim
type_line ':q'
sleep 0.5
type_line 'top -d 1'
sleep 2
shot 04-top
xdotool type q
sleep 0.5
type_line 'seq 1 300'
sleep 1
xdotool mousemove --window "$win" 640 410 click 4 click 4 click 4
sleep 0.5
shot 05-scrolled-back
xdotool mousemove --window "$win" 470 330 mousedown 1 mousemove --window "$win" 530 350 \
    mousemove --window "$win" 590 370 mouseup 1
sleep 0.5
shot 06-selected
