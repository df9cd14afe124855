#!/usr/bin/env bash
# What each window and mode costs while agents work, once they go quiet, and at rest. For every mode a
# fresh process runs on a virtual display of its own (DPR 1) in a private home, where
# scripts/quiet-agents.py writes a Claude Code transcript and a Codex rollout as the agents write them,
# then ends both turns and stops: two sessions that were busy and now count as live but do nothing.
# Three samples per mode, each read from /proc and from the frames each window drew (the frame trace's
# frames-drawn line):
#   active  while the agents write;
#   quiet   QUIET seconds after they stopped (the HUD still counts the seconds since the turn ended);
#   rest    REST seconds after they stopped, when nothing the Parts animate is left (the HUD's five
#           minutes of activity have slid out).
# Prints per mode and sample the share of one core, frames per second (all windows, then each window by
# name), what the X server spent meanwhile, the threads above 0.5 % of a core, the machine's load average
# when the sample ended (other work skews the figures) and, at the end, how long Ctrl+Q took. Modes run
# side by side, each on its own display, so that the whole run takes about REST + a minute.
# Needs Xvfb, openbox, xdotool and xmessage.
#   scripts/cpu-at-rest.sh build/bin/orvilan-desktop [mode ...]
#   SAMPLE=10 ACTIVE=20 QUIET=15 REST=330 SHOTS=shots scripts/cpu-at-rest.sh build/bin/orvilan-desktop brain
# With SHOTS, a screenshot of each mode's display ends each sample: SHOTS/{mode}-{sample}.png.
# DISPLAY_BASE (400 unless set): mode N of the run takes the first free display from :DISPLAY_BASE+N, so
# that engineers sharing a machine keep to their own numbers (ten modes at DISPLAY_BASE=60 take :60 to :69
# when those are free; run more modes in batches of ten). ORVILAN_XVFB_FROM, when set, wins over it.
# With PERF, `perf record -g` follows the process through the PERF_SAMPLE sample (active unless set) in
# place of the sleep, into PERF/{mode}-{sample}.data; `perf report -i` reads it. It costs the process a
# little, so that sample's figures read a little high.
#   DISPLAY_BASE=60 PERF=perf SAMPLE=10 scripts/cpu-at-rest.sh build/bin/orvilan-desktop brain canvas
# Windows, each run alone by its flag: brain, brain-atlas (the Human atlas model), studio, canvas, plan,
# git, memory, live-diff, live-diff-bare (the live diff window without its companion, whose idle figure
# moves for as long as it shows). The main window: main (the Classic brain's ambient activity), main-atlas (the
# same on the Human atlas brain), main-paused (after Space), main-dashboard, main-virality, main-chat (those
# modes), main-canvas (Canvas mode), main-unfocused (behind another window), main-inspector (the inspector
# open over it), main-log (the runtime log open beside it), all (the main window with its seven windows
# open). Without modes, every one of them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:?binary}")
shift
SAMPLE=${SAMPLE:-10} ACTIVE=${ACTIVE:-20} QUIET=${QUIET:-15} REST=${REST:-330} SHOTS=${SHOTS:-}
DISPLAY_BASE=${DISPLAY_BASE:-400} PERF=${PERF:-} PERF_SAMPLE=${PERF_SAMPLE:-active}
[[ $DISPLAY_BASE =~ ^[0-9]+$ ]] || { echo "DISPLAY_BASE must be a display number, not '$DISPLAY_BASE'" >&2; exit 2; }
case $PERF_SAMPLE in active | quiet | rest) ;; *)
    echo "PERF_SAMPLE must be active, quiet or rest, not '$PERF_SAMPLE'" >&2
    exit 2
    ;;
esac
[ -z "$SHOTS" ] || { mkdir -p "$SHOTS" && SHOTS=$(realpath "$SHOTS"); }
if [ -n "$PERF" ]; then
    command -v perf >/dev/null || { echo "PERF is set and perf is not installed" >&2; exit 2; }
    mkdir -p "$PERF" && PERF=$(realpath "$PERF")
fi
export SAMPLE ACTIVE QUIET REST SHOTS DISPLAY_BASE PERF PERF_SAMPLE
all_modes=(brain brain-atlas studio canvas plan git memory live-diff live-diff-bare
    main main-atlas main-paused main-dashboard main-virality main-chat main-canvas main-unfocused main-inspector
    main-log all)

if [ "${1:-}" != --one ]; then
    modes=("$@")
    [ ${#modes[@]} -gt 0 ] || modes=("${all_modes[@]}")
    out=$(mktemp -d)
    trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$out"' EXIT
    index=0
    for mode in "${modes[@]}"; do
        # Displays of their own, far from those the other scripts take unless DISPLAY_BASE says otherwise.
        "$0" "$binary" --one "$mode" $((DISPLAY_BASE + index)) >"$out/$index" 2>&1 &
        index=$((index + 1))
    done
    wait
    printf '%-15s %-6s %6s %8s %7s %6s  %s\n' mode sample cpu frames/s x-srv load 'frames/s by window | threads'
    for ((i = 0; i < index; i++)); do cat "$out/$i"; done
    exit 0
fi

mode=$2 base=$3
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL=$here/test-login-shell.sh
# Tours would dim the window and take its keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR XDG_DATA_HOME LOCALAPPDATA
log() { echo "$mode: $*" >&2; }
# The X server and openbox, a private home and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$here/xvfb-lib.sh"
xvfb_start "$base"

data=$home/.local/share/ORVILAN-preview
mkdir -p "$data"
case $mode in
brain-atlas | main-atlas)
    printf '{"version": 2, "model": "human-atlas", "workbench": {"rarar": "human-atlas"}}\n' >"$data/brain-settings.json"
    ;;
esac
python3 "$here/quiet-agents.py" "$home" "$ACTIVE" &
writer=$!
xvfb_track $writer
started=$(date +%s)

flags=()
case $mode in
brain | brain-atlas) flags=(--brain) ;;
studio | canvas | plan | git | memory | live-diff) flags=("--$mode") ;;
live-diff-bare)
    flags=(--live-diff)
    export ORVILAN_DISABLE_COMPANION=1
    ;;
esac
HOME=$home ORVILAN_FRAME_TRACE=1 DBUS_SESSION_BUS_ADDRESS=disabled: "$binary" "${flags[@]}" 2>"$home/trace" &
app=$!
xvfb_await_window '^ORVILAN' 300 0.1 || fail "no window showed"
eval "$(xdotool getwindowgeometry --shell "$window")"
sleep 1
case $mode in
main-paused) xdotool key space ;;
main-dashboard | main-virality | main-chat)
    # The rail: six views of 28 px from y 38, a 9 px divider, then the modes: Dashboard, Virality, Brain,
    # Chat, Canvas.
    case $mode in main-dashboard) row=0 ;; main-virality) row=1 ;; main-chat) row=3 ;; esac
    xdotool mousemove $((X + 18)) $((Y + 34 + 4 + 6 * 28 + 9 + 28 * row + 14)) click 1
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT + 20))
    ;;
main-canvas) xdotool key ctrl+shift+k ;;
main-inspector) xdotool key ctrl+shift+e ;;
main-log) xdotool key ctrl+shift+l ;;
main-unfocused)
    xmessage -geometry 300x100+0+0 'in front' &
    xvfb_track $!
    xdotool search --sync --onlyvisible --name '^xmessage$' windowactivate >/dev/null 2>&1 || true
    ;;
all)
    main=$window
    for keys in ctrl+shift+l ctrl+shift+d ctrl+shift+b ctrl+shift+g ctrl+shift+p ctrl+shift+m; do
        xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
        xdotool key "$keys"
        sleep 1.5
    done
    # The canvas window has a launcher and no key: OPEN CANVAS, the last of the workbench's launchers,
    # 82 px above the window's foot once the column is scrolled to its end.
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    xdotool mousemove $((X + 120)) $((Y + HEIGHT - 100))
    for _ in $(seq 1 30); do xdotool click 5; done
    sleep 0.5
    xdotool mousemove $((X + 148)) $((Y + HEIGHT - 82)) click 1
    sleep 1.5
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    ;;
esac

hz=$(getconf CLK_TCK)
# utime + stime in clock ticks; the command name may hold spaces, so fields count from its ")".
ticks() { sed 's/.*) //' "$1" | awk '{ print $12 + $13 }'; }
# Per thread name, summed: the pool's threads share theirs.
thread_ticks() {
    for task in /proc/$app/task/*; do
        printf '%s\t%s\n' "$(cat "$task/comm" 2>/dev/null)" "$(ticks "$task/stat" 2>/dev/null || echo 0)"
    done | awk -F '\t' '{ t[$1] += $2 } END { for (n in t) printf "%s\t%d\n", n, t[n] }' | sort
}
last_drawn() { grep '^frames-drawn' "$home/trace" | tail -1 || true; }
# The frames each window drew between two frames-drawn lines, per second of the reports between them.
frame_rates() {
    awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN {
        n = split(a, x, " [|] "); for (i = 2; i <= n; i++) { m = match(x[i], / [0-9]+$/); if (m) before[substr(x[i], 1, m - 1)] = substr(x[i], m + 1) }
        n = split(b, y, " [|] "); total = 0; line = ""
        for (i = 2; i <= n; i++) {
            m = match(y[i], / [0-9]+$/); if (!m) continue
            name = substr(y[i], 1, m - 1); count = substr(y[i], m + 1)
            rate = (count - (name in before ? before[name] : 0)) / s; total += rate
            gsub(/ /, "-", name); line = line sprintf(" %s %.1f", name, rate)
        }
        printf "%.1f\t%s", total, line
    }'
}

sample() {
    local name=$1 before after server_before server_after threads_before threads_after drawn_before drawn_after
    local reports_before reports_after seconds
    reports_before=$(grep -c '^frames-drawn' "$home/trace" || true)
    drawn_before=$(last_drawn)
    before=$(ticks /proc/$app/stat)
    server_before=$(ticks /proc/$xvfb/stat)
    threads_before=$(thread_ticks)
    if [ -n "$PERF" ] && [ "$name" = "$PERF_SAMPLE" ]; then
        # Its own messages go to the mode's log; a failed record leaves the sample's figures standing.
        perf record -g -q -p "$app" -o "$PERF/$mode-$name.data" -- sleep "$SAMPLE" >"$home/perf.log" 2>&1 ||
            log "perf record failed: $(tail -2 "$home/perf.log")"
    else
        sleep "$SAMPLE"
    fi
    after=$(ticks /proc/$app/stat)
    server_after=$(ticks /proc/$xvfb/stat)
    threads_after=$(thread_ticks)
    drawn_after=$(last_drawn)
    reports_after=$(grep -c '^frames-drawn' "$home/trace" || true)
    local load share cpu server rates busy
    load=$(cut -d' ' -f1 /proc/loadavg)
    share() { awk -v t="$1" -v hz="$hz" -v s="$SAMPLE" 'BEGIN { printf "%.1f%%", 100 * t / hz / s }'; }
    cpu=$(share $((after - before)))
    server=$(share $((server_after - server_before)))
    # A report comes every 2 s: the frames between the last report before and the last one after.
    seconds=$((2 * (reports_after - reports_before)))
    if [ "$seconds" -gt 0 ] && [ -n "$drawn_before" ]; then
        rates=$(frame_rates "$drawn_before" "$drawn_after" "$seconds")
    else
        rates=$'?\t'
    fi
    busy=$(join -t $'\t' <(echo "$threads_before") <(echo "$threads_after") 2>/dev/null |
        awk -F '\t' -v hz="$hz" -v s="$SAMPLE" '{ p = 100 * ($3 - $2) / hz / s; if (p > 0.5) printf "%s %.1f%% ", $1, p }')
    printf '%-15s %-6s %6s %8s %7s %6s  %s | %s\n' "$mode" "$name" "$cpu" "${rates%%$'\t'*}" "$server" "$load" \
        "${rates#*$'\t'}" "$busy"
    [ -z "$SHOTS" ] || xvfb_screenshot "$SHOTS/$mode-$name.png"
}

# Active: the agents still write for a while after the window settled in.
sleep 3
sample active
wait "$writer" || true
stopped=$(date +%s)
log "the agents stopped $((stopped - started)) s after they began"
sleep "$QUIET"
sample quiet
left=$((stopped + REST - $(date +%s)))
[ "$left" -gt 0 ] && sleep "$left"
sample rest

case $mode in main-unfocused | main-log) xdotool windowactivate "$window" >/dev/null 2>&1 || true ;; esac
kill -0 "$app" 2>/dev/null || fail "the application ended by itself"
begin=$(date +%s%N)
xdotool key ctrl+q
set +e
wait "$app"
set -e
app=''
printf '%-15s quit   %5dms\n' "$mode" $((($(date +%s%N) - begin) / 1000000))
