#!/usr/bin/env bash
# Which threads read a live session's files: the real main window on a virtual display, with the live diff,
# brain, plan and memory windows opened by their keys and Canvas mode shown, all following one Claude Code
# session that a writer appends to (prompts, tool calls, an edit, a subagent's steps) while strace watches
# every thread of the process open files for a while. Prints the threads by name, then for the session's
# transcript and its subagent's each thread that opened it and how often. Screenshots go to the folder
# given. Needs Xvfb, openbox, xdotool, xdpyinfo, xprop, strace and python3.
#   scripts/xvfb-session-readers.sh build/bin/orvilan-desktop shots [seconds watched, 10 by default]
set -euo pipefail
# Tours would dim the windows and take their keys; scripts/xvfb-tour.sh runs them.
export ORVILAN_DISABLE_ONBOARDING=1
binary=$(realpath "${1:?binary}")
shots=$(realpath -m "${2:?folder for screenshots}")
watched=${3:-10}
mkdir -p "$shots"
# shellcheck source=scripts/xvfb-lib.sh
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start 180

export HOME=$home CODEX_HOME=$home/codex ORVILAN_MYRD_HOME=$home/myrd
project=$home/.claude/projects/-w-readers
transcript=$project/7b1e4c2a-0d3f-4e5a-9b6c-1d2e3f4a5b6c.jsonl
subagent=$project/7b1e4c2a-0d3f-4e5a-9b6c-1d2e3f4a5b6c/subagents/agent-a9f1.jsonl
mkdir -p "$(dirname "$subagent")" /tmp/w-readers

# The agent at work: a step every half second, an edit every few, and a subagent beside it.
python3 - "$transcript" "$subagent" <<'PY' &
import datetime, json, sys, time
transcript, subagent = sys.argv[1:3]
def line(value):
    return json.dumps(value, separators=(',', ':')) + "\n"
def stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'
base = {"isSidechain": False, "cwd": "/tmp/w-readers", "sessionId": "7b1e4c2a", "gitBranch": "main"}
def write(path, value):
    with open(path, 'a') as out:
        out.write(line(value))
write(transcript, {**base, "type": "user", "timestamp": stamp(), "message": {"role": "user", "content": "Count who reads this"}})
# The subagent is a background task of the session, so the task board follows it too.
write(transcript, {**base, "type": "assistant", "timestamp": stamp(), "message": {"model": "claude-opus-4-7", "id": "msg_task",
    "role": "assistant", "content": [{"type": "tool_use", "id": "toolu_task", "name": "Task",
    "input": {"description": "Count the readers", "prompt": "Count them", "run_in_background": True}}]}})
write(transcript, {**base, "type": "user", "timestamp": stamp(), "message": {"role": "user", "content": [
    {"tool_use_id": "toolu_task", "type": "tool_result", "content": "Async agent launched"}]},
    "toolUseResult": {"isAsync": True, "status": "async_launched", "agentId": "a9f1", "description": "Count the readers"}})
step = 0
while True:
    step += 1
    use = "toolu_%d" % step
    if step % 6 == 0:
        write(transcript, {**base, "type": "assistant", "timestamp": stamp(), "message": {"model": "claude-opus-4-7",
            "id": "msg_%d" % step, "role": "assistant", "content": [{"type": "tool_use", "id": use, "name": "Edit",
            "input": {"file_path": "/tmp/w-readers/notes.py", "old_string": "a = %d" % (step - 6), "new_string": "a = %d" % step}}],
            "usage": {"input_tokens": 10, "cache_read_input_tokens": 20000 + step, "output_tokens": 30}}})
        write(transcript, {**base, "type": "user", "timestamp": stamp(), "message": {"role": "user", "content": [
            {"tool_use_id": use, "type": "tool_result", "content": "The file was updated."}]},
            "toolUseResult": {"filePath": "/tmp/w-readers/notes.py", "oldString": "a = %d" % (step - 6), "newString": "a = %d" % step,
            "originalFile": "a = %d\n" % (step - 6), "structuredPatch": [{"oldStart": 1, "oldLines": 1, "newStart": 1, "newLines": 1,
            "lines": ["-a = %d" % (step - 6), "+a = %d" % step]}]}})
    else:
        write(transcript, {**base, "type": "assistant", "timestamp": stamp(), "message": {"model": "claude-opus-4-7",
            "id": "msg_%d" % step, "role": "assistant", "content": [{"type": "tool_use", "id": use, "name": "Read",
            "input": {"file_path": "/tmp/w-readers/notes.py"}}],
            "usage": {"input_tokens": 10, "cache_read_input_tokens": 20000 + step, "output_tokens": 30}}})
    write(subagent, {**base, "isSidechain": True, "agentId": "a9f1", "type": "assistant", "timestamp": stamp(), "message": {
        "model": "claude-haiku-4-5", "id": "sub_%d" % step, "role": "assistant", "content": [{"type": "tool_use",
        "id": "sub_use_%d" % step, "name": "Grep", "input": {"pattern": "a"}}]}})
    time.sleep(0.5)
PY
xvfb_track $!

"$binary" >"$home/app.log" 2>&1 &
app=$!
xvfb_await_window '^ORVILAN$' 300 || fail "the main window did not show"
main=$window
sleep 2
# Each window opens from the main window's keys; the main window takes the keys again after each.
for keys in ctrl+shift+d ctrl+shift+b ctrl+shift+p ctrl+shift+m ctrl+shift+k; do
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key "$keys"
    sleep 1.5
done
sleep 3
shot session-readers
# Each window in front once.
for name in IDE Brain Plan Memory; do
    id=$(xdotool search --onlyvisible --name "^ORVILAN $name" 2>/dev/null | head -1 || true)
    [ -n "$id" ] || continue
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    sleep 1
    shot "session-readers-$(tr '[:upper:]' '[:lower:]' <<<"$name")"
done
echo "windows: $(xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | sort | uniq | paste -sd'|')"

threads() { for task in /proc/"$app"/task/*; do echo "$(basename "$task") $(cat "$task/comm")"; done; }
threads >"$home/threads-before"
echo "threads of the process:"
cut -d' ' -f2- "$home/threads-before" | sort | uniq -c | sed 's/^/  /'

# Every thread traced (strace takes all of a process's threads), and those it starts; only the opening of
# files is written down.
strace -f -qq -e trace=openat,open -o "$home/strace.log" -p "$app" &
tracer=$!
sleep "$watched"
kill -INT "$tracer" 2>/dev/null || true
wait "$tracer" 2>/dev/null || true
threads >"$home/threads-after"

python3 - "$home/strace.log" "$home/threads-before" "$home/threads-after" "$transcript" "$subagent" "$watched" <<'PY'
import collections, re, sys
log, before, after, transcript, subagent, watched = sys.argv[1:7]
names = {}
for path in (before, after):
    for row in open(path):
        tid, _, name = row.rstrip('\n').partition(' ')
        names[tid] = name
opens = collections.defaultdict(collections.Counter)
for row in open(log):
    match = re.match(r'(\d+)\s+open(?:at)?\((?:[^,]+,\s*)?"([^"]+)"', row)
    if match:
        opens[match.group(2)][match.group(1)] += 1
for label, path in (("transcript", transcript), ("subagent transcript", subagent)):
    readers = opens.get(path, {})
    by_name = collections.Counter()
    for tid, count in readers.items():
        by_name[names.get(tid, "thread %s" % tid)] += count
    threads = len(readers)
    print("%s opened in %s s by %d thread%s:" % (label, watched, threads, "" if threads == 1 else "s"))
    for name, count in sorted(by_name.items()):
        print("  %s: %d opens" % (name, count))
PY

xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key ctrl+q
xvfb_app_exit || true
