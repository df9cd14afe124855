#!/usr/bin/env bash
# The end-to-end ingestion figures in one sitting: the application's own reader on the synthetic store of
# Claude Code sessions, the parse alone of the same lines (the reader's floor), and, when given, the peer
# usage tool ccusage on the same files on one core and on four, round after round so that the machine's
# load falls on all of them alike. Prints every round, then the best of each, the ratios and the peak
# memory, and fails when the token totals differ.
#
#   bash scripts/transcript-store-sitting.sh [CCUSAGE] [ROUNDS=5] [CORE=13] [FOUR_CORES=10-13]
#
# CCUSAGE is ccusage's native binary (`npm pack @ccusage/ccusage-linux-x64@20.0.24`, unpacked, its run bit
# set: package/bin/ccusage). The store is made once in $ORVILAN_TRANSCRIPT_STORE (default
# /tmp/orvilan-transcript-store): 500,000 lines of about 660 bytes in 50 sessions, 331 MB. The benchmark is
# built in $ORVILAN_BENCH_BUILD (default build/, configured with the benchmarks as scripts/bench.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
ccusage=${1:-}
rounds=${2:-5}
core=${3:-13}
four=${4:-10-13}
store=${ORVILAN_TRANSCRIPT_STORE:-/tmp/orvilan-transcript-store}

build=${ORVILAN_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target transcript_store >/dev/null
tool=$build/bench/transcript_store
[[ -d "$store/projects" ]] || "$tool" make "$store"

figures=$(mktemp)
trap 'rm -f "$figures" "$figures".json' EXIT
# One figure: name, seconds, peak MB, total tokens.
ours() {
    local name=$1
    shift
    "$@" | jq -r --arg name "$name" '"\($name) \(.seconds) \(.peakMB) \(.totalTokens)"'
}
peer() {
    local name=$1 cores=$2
    local timing
    timing=$({ /usr/bin/time -f '%e %M' taskset -c "$cores" env CLAUDE_CONFIG_DIR="$store" \
        "$ccusage" claude daily --offline --json >"$figures".json; } 2>&1 | tail -1)
    echo "$name ${timing% *} $(awk "BEGIN { printf \"%.1f\", ${timing#* } / 1024 }") $(jq .totals.totalTokens "$figures".json)"
}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
    ours reader taskset -c "$core" "$tool" totals "$store" | tee -a "$figures"
    ours parser taskset -c "$core" "$tool" totals "$store" parser | tee -a "$figures"
    if [[ -n "$ccusage" ]]; then
        peer ccusage-1 "$core" | tee -a "$figures"
        peer ccusage-4 "$four" | tee -a "$figures"
    fi
    echo "load after round $round: $(cut -d' ' -f1-3 /proc/loadavg)"
done
awk '
    { if (!($1 in best) || $2 < best[$1]) best[$1] = $2
      if ($3 > peak[$1]) peak[$1] = $3
      tokens[$1] = $4 }
    END {
        for (name in best) printf "best %-10s %6.3f s  peak %6.1f MB  tokens %s\n", name, best[name], peak[name], tokens[name]
        printf "reader over the parse alone: %+.1f %%\n", (best["reader"] / best["parser"] - 1) * 100
        if ("ccusage-1" in best) {
            printf "ccusage on one core / reader on one core: %.2fx (goal 10x)\n", best["ccusage-1"] / best["reader"]
            printf "ccusage on four cores / reader on one core: %.2fx (goal 4x)\n", best["ccusage-4"] / best["reader"]
        }
        for (name in tokens) if (tokens[name] != tokens["reader"]) { print "token totals differ: " name; exit 1 }
    }' "$figures"
