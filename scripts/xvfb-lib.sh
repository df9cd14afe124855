# shellcheck shell=bash
# Sourced by the xvfb-*.sh scripts: a private home, a virtual display with openbox on it, screenshots from
# its frame buffer, and an exit that stops what was started. The sourcing script sets `shots` (the
# screenshot folder) and may define `log` (its message format; plain echo otherwise), then calls
# xvfb_start. Needs Xvfb, openbox, xdpyinfo and xprop; scripts/xwd-to-png.py turns dumps into PNG files.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Its own, should a script give `here` another meaning.
xvfb_dir=$here
home=$(mktemp -d)
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL=$here/test-login-shell.sh
# The application ($app, set by the script) is stopped first, then what xvfb_track was given, newest
# first, then openbox and the X server.
xvfb='' manager='' app=''
xvfb_tracked=''
xvfb_cleanup() {
    local pids="$app $xvfb_tracked $manager $xvfb" pid
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    # The X server removes its frame buffer file as it goes.
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$home"
}
trap xvfb_cleanup EXIT

# Stops the application, openbox and the X server, so that the next xvfb_start begins on a new screen.
xvfb_stop() {
    local pid
    for pid in $app $manager $xvfb; do kill "$pid" 2>/dev/null || true; done
    for pid in $app $manager $xvfb; do wait "$pid" 2>/dev/null || true; done
    app='' manager='' xvfb=''
}

# A process of the script's own for the exit to stop.
xvfb_track() { xvfb_tracked="$1 $xvfb_tracked"; }

xvfb_say() {
    if declare -F log >/dev/null; then log "$@"; else echo "$@"; fi
}
fail() {
    xvfb_say "FAILED: $*"
    exit 1
}

# Starts the X server on the first free display from $1 (from $ORVILAN_XVFB_FROM instead when set, so that
# engineers sharing a machine keep to their own numbers), with a screen of $2 (1600x900 unless given),
# and then openbox unless $3 is "bare", each waited for: started blind, openbox could still be starting
# when the application mapped its window, and a window mapped in that moment stayed an unmapped child of
# the root that never showed.
xvfb_start() {
    local number=${ORVILAN_XVFB_FROM:-$1} size=${2:-1600x900} bare=${3:-} pick lock tries=0
    mkdir -p "$home/frames"
    # Scripts started at the same moment would pick the same free number: the pick and the start are made
    # under one lock, held until the X server holds its display's own lock. Read-only, so that a lock file
    # another user made serves too.
    lock=${TMPDIR:-/tmp}/orvilan-xvfb-pick.lock
    : >>"$lock" 2>/dev/null || true
    exec {pick}<"$lock" || fail "cannot open $lock"
    flock -w 120 "$pick" || fail "no display number could be picked within 120 s ($lock stayed locked)"
    while :; do
        while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
        export DISPLAY=:$number
        # Read from the frame buffer file: `xwd -root` fails while a window comes or goes, and may leave
        # nested windows black.
        # Without the lock's descriptor: the server would hold the lock as long as it runs.
        Xvfb "$DISPLAY" -screen 0 "${size}x24" -nolisten tcp -fbdir "$home/frames" {pick}<&- &
        xvfb=$!
        for _ in $(seq 1 100); do
            kill -0 "$xvfb" 2>/dev/null || break
            xdpyinfo >/dev/null 2>&1 && break
            sleep 0.1
        done
        # The display is ours when its lock names our server; an X server started elsewhere may have taken
        # the number meanwhile, and then ours has given up: on to the next number.
        [ "$(tr -d ' \n' <"/tmp/.X$number-lock" 2>/dev/null)" = "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null && break
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        xvfb=''
        tries=$((tries + 1))
        [ "$tries" -lt 20 ] || fail "no X server could be started on displays :$1 to :$number"
        number=$((number + 1))
    done
    exec {pick}<&-
    xdpyinfo >/dev/null 2>&1 || fail "the X server $DISPLAY did not come up"
    # Without a window manager a first click reaches the window instead of activating it.
    [ "$bare" = bare ] && return 0
    # On a loaded machine openbox now and then gives up at once with "Failed to open the display" though
    # the server answers: started again, it comes up.
    local starts=0
    openbox >"$home/openbox.log" 2>&1 &
    manager=$!
    # The window manager is in charge once it names itself on the root window.
    for _ in $(seq 1 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        if ! kill -0 "$manager" 2>/dev/null && [ "$starts" -lt 3 ]; then
            starts=$((starts + 1))
            openbox >>"$home/openbox.log" 2>&1 &
            manager=$!
        fi
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "openbox did not start: $(tail -3 "$home/openbox.log" 2>/dev/null)"
}

# Sets `window` to the first visible window whose name matches the pattern $1, trying $2 times $3 s
# apart; fails at once when the application has ended, returns 1 when no window showed.
xvfb_await_window() {
    local pattern=$1 tries=${2:-150} pause=${3:-0.1}
    window=
    for _ in $(seq 1 "$tries"); do
        window=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -1 || true)
        [ -n "$window" ] && return 0
        if [ -n "$app" ] && ! kill -0 "$app" 2>/dev/null; then
            fail "the application ended before its window showed"
        fi
        sleep "$pause"
    done
    return 1
}

# Waits for the application to end, says its exit code and returns it.
xvfb_app_exit() {
    local code=0
    wait "$app" || code=$?
    app=''
    xvfb_say "exit code $code"
    return "$code"
}

# The screen as it is now, into the PNG file $1. Copied first: Python takes about half a second to
# start, and a tour's card would be on screen by the time it read the frame buffer.
xvfb_screenshot() {
    cp "$home/frames/Xvfb_screen0" "$home/screen.xwd"
    python3 "$xvfb_dir/xwd-to-png.py" "$home/screen.xwd" "$1"
}

# shellcheck disable=SC2154 # the sourcing script sets shots
shot() {
    xvfb_screenshot "$shots/$1.png"
    xvfb_say "screenshot $shots/$1.png"
}
