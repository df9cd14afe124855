#!/usr/bin/env bash
# Runs the measurement modes of the real binary on a virtual display with a window manager: the gate
# benchmark (about two and a half minutes) checked by "--validate-report" and finalised by "--finalize-report"
# with the samples of a wrapper this script plays, then a timing probe and a short
# memory probe, each with its exit code and report, and the offline finalisation of the memory probe with a
# samples file taken by this script every 100 ms, as an outside wrapper would. A key typed during the
# memory probe must appear on its standard error and in its report as refused input; a screenshot of the
# timing probe's Active phase lands beside the reports. Needs Xvfb, openbox, xdotool and python3.
#   scripts/xvfb-measurement.sh build/bin/orvilan-desktop out [benchmark|probes|all]
set -uo pipefail
# The application asks the login shell for PATH at start-up: this one reads no profile and answers at once.
export SHELL="$(cd "$(dirname "$0")" && pwd)/test-login-shell.sh"
binary=$(realpath "${1:?binary}")
out=${2:?folder for reports}
which=${3:-all}
mkdir -p "$out"
out=$(realpath "$out")
# The X server and openbox, each waited for, a private home, screenshots and the exit (scripts/xvfb-lib.sh).
# shellcheck source=xvfb-lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/xvfb-lib.sh"
xvfb_start 150
status=0

# Starts the binary as the memory-probe wrapper does and samples it every 100 ms (resident, private and
# virtual bytes, CPU time), noting when the READY file appears on the wrapper's own clock; writes the
# samples file once the child ended and exits with the child's code.
wrap() { # samples file, ready file, command...
    python3 - "$@" <<'PY'
import json, os, subprocess, sys, time
path, ready, command = sys.argv[1], sys.argv[2], sys.argv[3:]
tick = os.sysconf("SC_CLK_TCK")
start = time.monotonic()
child = subprocess.Popen(command)
samples, ready_ms, n = [], None, 0
while child.poll() is None:
    try:
        with open(f"/proc/{child.pid}/status") as f:
            status = {l.split(":")[0]: l.split()[1] for l in f if ":" in l and len(l.split()) > 1}
        with open(f"/proc/{child.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/self/status") as f:
            own = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    except (OSError, StopIteration):
        break
    now = (time.monotonic() - start) * 1000.0
    if ready_ms is None and os.path.exists(ready):
        ready_ms = now
    kib = lambda key: int(status.get(key, "0")) * 1024
    samples.append({"scheduled_ms": n * 100.0, "elapsed_ms": now, "child_process_id": child.pid,
        "child_start_time_filetime_utc": None, "child_working_set_bytes": kib("VmRSS"),
        "child_private_bytes": kib("RssAnon"), "child_virtual_bytes": kib("VmSize"),
        "child_cpu_time_ms": (int(fields[11]) + int(fields[12])) * 1000.0 / tick,
        "wrapper_working_set_bytes": own * 1024})
    n += 1
    time.sleep(max(0.0, (start + n * 0.1) - time.monotonic()))
code = child.wait()
with open(path, "w") as f:
    json.dump({"profile": "short", "sample_interval_ms": 100, "child_process_id": child.pid, "child_exit_code": code,
        "child_start_time_filetime_utc": None, "wrapper_process_id": os.getpid(),
        "wrapper_start_time_filetime_utc": None, "wrapper_ready_ms": ready_ms, "samples": samples}, f, indent=1)
sys.exit(code)
PY
}

# The benchmark wrapper: starts the binary with networking blocked (where unshare may), notes whether Node is
# on the PATH, samples
# its resident megabytes and CPU time every 100 ms from 100 ms on, watches for READY every 2 ms, and
# afterwards reads the phase boundaries from the report to place them on its own clock.
wrap_gate() { # samples file, ready file, report file, command...
    python3 - "$@" <<'PY'
import json, os, shutil, subprocess, sys, threading, time
path, ready, report, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
tick = os.sysconf("SC_CLK_TCK")
unshare = shutil.which("unshare")
blocked = unshare is not None and subprocess.run([unshare, "-n", "true"]).returncode == 0
start = time.monotonic()
child = subprocess.Popen(([unshare, "-n"] if blocked else []) + command)
ready_ms = None
def watch():
    global ready_ms
    while ready_ms is None and child.poll() is None:
        if os.path.exists(ready):
            ready_ms = (time.monotonic() - start) * 1000.0
        time.sleep(0.002)
threading.Thread(target=watch, daemon=True).start()
samples, n = [], 1
while True:
    time.sleep(max(0.0, (start + n * 0.1) - time.monotonic()))
    if child.poll() is not None:
        break
    try:
        with open(f"/proc/{child.pid}/status") as f:
            rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024.0
        with open(f"/proc/{child.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, StopIteration):
        break
    samples.append({"scheduled_ms": n * 100.0, "elapsed_ms": (time.monotonic() - start) * 1000.0,
        "rss_mb": rss, "cpu_time_ms": (int(fields[11]) + int(fields[12])) * 1000.0 / tick})
    n += 1
code = child.wait()
phases = json.load(open(report))["phases"]
native = phases.get("ready_ms")
offset = ready_ms - native if ready_ms is not None and native is not None else None
moved = lambda key: phases[key] + offset if offset is not None and phases.get(key) is not None else None
json.dump({"sample_interval_ms": 100, "logical_processors": os.cpu_count(), "peak_active_rss_mb": None,
    "normalized_idle_cpu_percent": None, "network_blocked": blocked, "node_absent": shutil.which("node") is None,
    "wrapper_ready_ms": ready_ms, "native_ready_ms": native, "clock_offset_ms": offset,
    "active_start_ms": moved("active_start_ms"), "active_end_ms": moved("active_end_ms"),
    "idle_start_ms": moved("idle_start_ms"), "idle_end_ms": moved("idle_end_ms"), "samples": samples},
    open(path, "w"), indent=1)
sys.exit(code)
PY
}

run_mode() { # name, flags...
    local name=$1
    shift
    echo "== $name"
    local began=$(date +%s)
    local wrapper=(wrap "$out/$name.samples.json" "$out/$name.ready")
    [ "$name" = benchmark ] && wrapper=(wrap_gate "$out/$name.samples.json" "$out/$name.ready" "$out/$name.json")
    HOME=$home "${wrapper[@]}" "$binary" "$@" --report "$out/$name.json" --ready-file "$out/$name.ready" \
        >"$out/$name.stdout" 2>"$out/$name.stderr" &
    local app=$!
    if [ "$name" = timing-probe ]; then
        # The window in its Active phase, read from the server's framebuffer.
        xdotool search --sync --onlyvisible --name '^ORVILAN$' >/dev/null
        sleep 4
        xvfb_screenshot "$out/$name-active.png" || true
    fi
    if [ "$name" = memory-probe ]; then
        # Someone types into the window while the probe runs: the ledger files it, nothing else changes.
        xdotool search --sync --onlyvisible --name '^ORVILAN$' >/dev/null
        sleep 4
        xdotool key x
    fi
    wait $app
    local code=$?
    echo "$name exit=$code after $(($(date +%s) - began)) s"
    cat "$out/$name.stdout" "$out/$name.stderr"
}

if [ "$which" = all ] || [ "$which" = benchmark ]; then
    run_mode benchmark --benchmark
    "$binary" --validate-report "$out/benchmark.json"
    validated=$?
    echo "validate-report exit=$validated"
    [ $validated -eq 0 ] || status=1
    cp "$out/benchmark.json" "$out/benchmark.native.json"
    "$binary" --finalize-report "$out/benchmark.json" "$out/benchmark.samples.json"
    echo "finalize-report exit=$?"
fi
if [ "$which" = all ] || [ "$which" = probes ]; then
    run_mode timing-probe --timing-probe
    run_mode memory-probe --memory-probe --profile short
    "$binary" --finalize-memory-probe-report "$out/memory-probe.json" "$out/memory-probe.samples.json" \
        "$out/memory-probe.final.json"
    echo "finalize-memory-probe-report exit=$?"
fi
exit $status
