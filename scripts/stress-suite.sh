#!/usr/bin/env bash
# Runs the whole suite again and again as CI runs it (CI=true, a private D-Bus session with an unlocked
# Secret Service), with `stress` loading the machine beside it, and says how each run went. Tests whose
# timing assumptions break under load show here first.
#
#   bash scripts/stress-suite.sh [runs] [ctest jobs] [stress arguments...]
#   bash scripts/stress-suite.sh 10 8 --cpu 4 --io 2 --vm 2 --vm-bytes 128M
#
# The build folder is build/, built first. Needs stress (Debian's package of that name).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
jobs=${2:-8}
shift 2 || shift $#
load=("$@")
[[ ${#load[@]} -gt 0 ]] || load=(--cpu 4 --io 2 --vm 2 --vm-bytes 128M)
command -v stress >/dev/null || { echo "stress is not installed (apt-get install stress)"; exit 2; }
if [[ -z ${ORVILAN_KEYRING_HOME:-} ]]; then
    keyring_home=$(mktemp -d)
    trap 'rm -rf "$keyring_home"' EXIT
    export ORVILAN_KEYRING_HOME=$keyring_home
    status=0
    dbus-run-session -- bash -c '
        echo pw | XDG_DATA_HOME="$ORVILAN_KEYRING_HOME" gnome-keyring-daemon --unlock --components=secrets >/dev/null
        exec bash scripts/stress-suite.sh "$@"' bash "$runs" "$jobs" "${load[@]}" || status=$?
    exit $status
fi
export CI=true
bash scripts/prepare-test-tools.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build
logs=build/stress-logs
mkdir -p "$logs"
failed=0
for run in $(seq 1 "$runs"); do
    # A group of its own, so that its workers end with it.
    setsid stress "${load[@]}" >/dev/null 2>&1 &
    loader=$!
    started=$(date +%s)
    status=0
    ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" >"$logs/run-$run.log" 2>&1 || status=$?
    kill -- "-$loader" 2>/dev/null || true
    wait "$loader" 2>/dev/null || true
    summary=$(grep -E 'tests passed' "$logs/run-$run.log" | tail -1)
    echo "run $run: $summary in $(($(date +%s) - started)) s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    if [[ $status -ne 0 ]]; then
        failed=$((failed + 1))
        grep -E '^\s+[0-9]+ - ' "$logs/run-$run.log" || true
    fi
done
echo "$failed of $runs runs failed (logs in $logs)"
[[ $failed -eq 0 ]]
