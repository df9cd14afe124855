#!/usr/bin/env bash
# What the real main window costs while nothing happens: for each mode a fresh process on a virtual
# display (DPR 1, an empty home, so no agent session is followed) is put in that mode, left alone for
# a few seconds, then its CPU time is read from /proc over the sampling time. Prints per mode the share
# of one core, the frames per second the frame trace counted, what the X server spent meanwhile
# (presenting the frames), the threads that used more than 0.5 % of a core, and how long Ctrl+Q took to
# end the process, beside the machine's load average over the last minute when sampling ended (other
# work on the machine skews the figures). Needs Xvfb, openbox, xdotool and xmessage.
#   scripts/cpu-at-rest.sh build/bin/orvilan-desktop [seconds] [mode ...]
# Modes: brain (the Classic brain's ambient activity), brain-atlas (the same on the Human Rarar atlas
# brain), paused (Brain mode after Space), dashboard, canvas, unfocused (Brain mode behind another
# window). Without modes, all of them.
set -euo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
seconds=${2:-20}
shift $(($# < 2 ? $# : 2))
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(brain brain-atlas paused dashboard canvas unfocused)
settle=4

number=140
while [ -e /tmp/.X$number-lock ] || [ -e /tmp/.X11-unix/X$number ]; do number=$((number + 1)); done
display=:$number
Xvfb $display -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR XDG_DATA_HOME LOCALAPPDATA
sleep 1
openbox >/dev/null 2>&1 &
manager=$!
app=
home=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$home" ] && rm -rf "$home"
    kill $manager $xvfb 2>/dev/null || true
}
trap cleanup EXIT
sleep 0.5

hz=$(getconf CLK_TCK)
# utime + stime in clock ticks; the command name may hold spaces, so fields count from its ")".
ticks() { sed 's/.*) //' "$1" | awk '{ print $12 + $13 }'; }
thread_ticks() {
    for task in /proc/$app/task/*; do
        printf '%s\t%s\n' "$(cat "$task/comm" 2>/dev/null)" "$(ticks "$task/stat" 2>/dev/null || echo 0)"
    done | sort
}

printf '%-12s %8s %9s %8s %8s %6s  %s\n' mode cpu frames/s x-server quit load threads
for mode in "${modes[@]}"; do
    home=$(mktemp -d)
    if [ "$mode" = brain-atlas ]; then
        mkdir -p "$home/.local/share/ORVILAN-preview"
        printf '{"version": 2, "model": "human-atlas", "workbench": {"rarar": "human-atlas"}}\n' \
            >"$home/.local/share/ORVILAN-preview/brain-settings.json"
    fi
    HOME=$home ORVILAN_FRAME_TRACE=1 "$binary" 2>"$home/trace" &
    app=$!
    window=$(xdotool search --sync --onlyvisible --name '^ORVILAN$' | head -1)
    eval "$(xdotool getwindowgeometry --shell "$window")"
    sleep 1
    case $mode in
    brain | brain-atlas) ;;
    paused) xdotool key space ;;
    dashboard)
        # The rail: six views of 28 px from y 38, a 9 px divider, then the modes; Dashboard is the first.
        xdotool mousemove $((X + 18)) $((Y + 34 + 4 + 6 * 28 + 9 + 14)) click 1
        xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT + 20))
        ;;
    canvas) xdotool key ctrl+shift+k ;;
    unfocused)
        xmessage -geometry 300x100+0+0 'in front' &
        other=$!
        xdotool search --sync --onlyvisible --name '^xmessage$' windowactivate >/dev/null 2>&1 || true
        ;;
    *)
        echo "unknown mode $mode" >&2
        exit 2
        ;;
    esac
    sleep "$settle"
    before=$(ticks /proc/$app/stat)
    server_before=$(ticks /proc/$xvfb/stat)
    threads_before=$(thread_ticks)
    lines_before=$(grep -c '^frame-trace' "$home/trace" || true)
    sleep "$seconds"
    after=$(ticks /proc/$app/stat)
    server_after=$(ticks /proc/$xvfb/stat)
    threads_after=$(thread_ticks)
    load=$(cut -d' ' -f1 /proc/loadavg)
    share() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f%%", 100 * t / hz / s }'; }
    cpu=$(share $((after - before)))
    server=$(share $((server_after - server_before)))
    # Each report covers 2 s: the mean of the rates reported during the sampling.
    frames=$(tail -n +$((lines_before + 1)) "$home/trace" | grep '^frame-trace' |
        awk '{ n++; if (match($0, /[0-9]+\/s/)) s += substr($0, RSTART, RLENGTH - 2) } END { printf "%.1f", n ? s / n : 0 }')
    busy=$(join -t $'\t' <(echo "$threads_before") <(echo "$threads_after") 2>/dev/null |
        awk -F '\t' -v hz="$hz" -v s="$seconds" '{ p = 100 * ($3 - $2) / hz / s; if (p > 0.5) printf "%s %.1f%% ", $1, p }')
    if [ "$mode" = unfocused ]; then
        kill $other 2>/dev/null || true
        xdotool windowactivate "$window" >/dev/null 2>&1 || true
        sleep 0.5
    fi
    start=$(date +%s%N)
    xdotool key ctrl+q
    set +e
    wait $app
    set -e
    quit=$((($(date +%s%N) - start) / 1000000))
    app=
    printf '%-12s %8s %9s %8s %6sms %6s  %s\n' "$mode" "$cpu" "$frames" "$server" "$quit" "$load" "$busy"
    rm -rf "$home"
    home=
done
