#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/, seeds each from the shared fixtures and real git output (build-fuzz/seeds/), and runs each
# target for the given time; what the fuzzers add stays in build-fuzz/corpus/ for later runs. Not part of
# the test command: it takes about ten minutes per target.
#
#   bash scripts/fuzz.sh [seconds per target, default 600] [target ...]
#
# Crashes are written to build-fuzz/crashes/<target>/; each one found becomes an ordinary regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
bash scripts/install-deps.sh
bash scripts/install-deps.sh scripts/fuzz-packages.txt
export CC=clang-14 CXX=clang++-14 CCACHE_DISABLE=${CCACHE_DISABLE:-}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_FUZZ=ON \
    -DORVILAN_BUILD_TESTS=OFF -DORVILAN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target orvilan_fuzzers

shared=$(cd .. && pwd)/shared/fixtures
# Seeds are made again at every run; what the fuzzers add stays in corpus/ for the next run.
seeds=build-fuzz/seeds
corpus=build-fuzz/corpus
rm -rf "$seeds" && mkdir -p "$seeds" "$corpus"

# Files in $1 matching $2 become seeds of $3, cut into pieces of at most $5 lines (default 40), each
# behind byte $4 (empty for none).
seed_lines() {
    local from=$1 pattern=$2 into=$3 prefix=$4 lines=${5:-40} index=0
    mkdir -p "$seeds/$into"
    [[ -d "$from" ]] || return 0
    while IFS= read -r -d '' file; do
        split -l "$lines" -d -a 5 "$file" "$seeds/$into/tmp-" || true
        for piece in "$seeds/$into"/tmp-*; do
            [[ -e "$piece" ]] || continue
            { printf "$prefix"; cat "$piece"; } > "$seeds/$into/seed-$index"
            rm -f "$piece"
            index=$((index + 1))
        done
    done < <(find "$from" -name "$pattern" -type f -print0)
}

seed_lines "$shared/agent-logs/claude-code" '*.jsonl' transcript_fuzz ''
seed_lines "$shared/agent-logs/codex" '*.jsonl' codex_frame_fuzz '' 1
seed_lines "$shared/codex-app-server-0.149.1-schema" '*.json' json_fuzz '\x05' 100000
seed_lines "$shared/agent-logs" '*.jsonl' json_fuzz '\x85'
mkdir -p "$seeds/text_fuzz" "$seeds/settings_fuzz" "$seeds/canvas_document_fuzz"
printf '%s' "2026-12-17T03:18:38.123Z" > "$seeds/text_fuzz/time"
printf '%s' "1985-04-12T23:20:50.52+01:30" > "$seeds/text_fuzz/offset"
printf '%s' "https://user@example.com:8443/a/b?q=1#frag" > "$seeds/text_fuzz/uri"
printf '%s' "file:///tmp/x%20y" > "$seeds/text_fuzz/file"
printf '%s' '{"version":4,"navigation_density":"full","completion_sound_enabled":true,"input_request_sound_enabled":true,"glass_ui":true,"window_material":"solid","automatic_updates":true,"update_later_release":null}' > "$seeds/settings_fuzz/desktop"
printf '%s' '{"version":1,"navigation_density":"sidebar_only"}' > "$seeds/settings_fuzz/desktop-v1"
printf '%s' '{"format":"orvilan-canvas","version":1,"id":"c1","name":"Canvas","nodes":[]}' > "$seeds/canvas_document_fuzz/empty"
mkdir -p "$seeds/canvas_agent_fuzz"
cp canvas-core/fuzz/corpus/* "$seeds/canvas_agent_fuzz/"
mkdir -p "$seeds/git_output_fuzz"
ORVILAN_FUZZ_SEEDS="$seeds/git_output_fuzz" build-fuzz/fuzz/git_output_fuzz >/dev/null 2>&1 || true

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    mapfile -t targets < <(find build-fuzz/fuzz -maxdepth 1 -type f -executable -printf '%f\n' | sort)
fi
# One target per core by default; ORVILAN_FUZZ_JOBS sets how many run at once.
jobs=${ORVILAN_FUZZ_JOBS:-$(nproc)}
fuzz_one() {
    local target=$1
    mkdir -p "$corpus/$target" "$seeds/$target" "build-fuzz/crashes/$target"
    if ! build-fuzz/fuzz/"$target" "$corpus/$target" "$seeds/$target" -max_total_time="$seconds" -max_len=65536 \
        -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$target/" >/dev/null 2>"build-fuzz/$target.log"; then
        echo "$target: found a crash, see build-fuzz/$target.log and build-fuzz/crashes/$target/"
        return 1
    fi
}
status=0
running=0
for target in "${targets[@]}"; do
    echo "== $target: ${seconds} s"
    fuzz_one "$target" &
    running=$((running + 1))
    if [[ $running -ge $jobs ]]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [[ $running -gt 0 ]]; do
    wait -n || status=1
    running=$((running - 1))
done
for target in "${targets[@]}"; do
    echo "== $target"
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "build-fuzz/$target.log" || true
    echo "corpus: $(find "$corpus/$target" -type f | wc -l) files kept, $(find "$seeds/$target" -type f | wc -l) seeds"
done
exit $status
