#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/, seeds each from the shared fixtures and real git output (build-fuzz/seeds/), and runs each
# target for the given time; what the fuzzers add stays in build-fuzz/corpus/ for later runs. Not part of
# the test command: it takes about ten minutes per target.
#
#   bash scripts/fuzz.sh [seconds per target, default 600] [target ...]
#   ORVILAN_FUZZ_JOBS=5 (targets run at once, one per core by default)
#
# Crashes are written to build-fuzz/crashes/<target>/; each one found becomes an ordinary regression test,
# and its input a seed in src/<library>/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
bash scripts/install-deps.sh
bash scripts/install-deps.sh scripts/fuzz-packages.txt
export CC=clang-16 CXX=clang++-16 CCACHE_DISABLE=${CCACHE_DISABLE:-}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_FUZZ=ON \
    -DORVILAN_BUILD_TESTS=OFF -DORVILAN_BUILD_BENCHMARKS=OFF >/dev/null
# Only the targets named, when some are (CMAKE_BUILD_PARALLEL_LEVEL sets how many compiles run at once).
cmake --build build-fuzz --target "${@:-orvilan_fuzzers}"

shared=$(cd .. && pwd)/shared/fixtures
# Seeds are made again at every run; what the fuzzers add stays in corpus/ for the next run.
seeds=build-fuzz/seeds
corpus=build-fuzz/corpus
rm -rf "$seeds" && mkdir -p "$seeds" "$corpus"

# Files in $1 matching $2 become seeds of $3, cut into pieces of at most $5 lines (default 40), each
# behind byte $4 (empty for none); pieces over $6 bytes (when given) are left out, since every input of a
# run costs about what its seeds weigh.
seed_lines() {
    local from=$1 pattern=$2 into=$3 prefix=$4 lines=${5:-40} limit=${6:-}
    mkdir -p "$seeds/$into"
    local index
    index=$(find "$seeds/$into" -maxdepth 1 -type f | wc -l)
    [[ -d "$from" ]] || return 0
    while IFS= read -r -d '' file; do
        split -l "$lines" -d -a 5 "$file" "$seeds/$into/tmp-" || true
        for piece in "$seeds/$into"/tmp-*; do
            [[ -e "$piece" ]] || continue
            if [[ -n "$limit" && $(stat -c %s "$piece") -gt $limit ]]; then
                rm -f "$piece"
                continue
            fi
            { printf "$prefix"; cat "$piece"; } > "$seeds/$into/seed-$index"
            rm -f "$piece"
            index=$((index + 1))
        done
    done < <(find "$from" -name "$pattern" -type f -print0)
}

# One line per seed, none over 16 KiB: an input costs what it weighs, and forty-line pieces (cut at the
# 64 KiB input limit) made the transcript and JSON targets ten to twenty times slower.
seed_lines "$shared/agent-logs/claude-code" '*.jsonl' transcript_fuzz '' 1 16384
seed_lines "$shared/agent-logs/claude-code" '*.jsonl' transcript_differential_fuzz '' 1 16384
seed_lines "$shared/agent-logs/codex" '*.jsonl' codex_frame_fuzz '' 1
# The schemas on one line each (strings hold no line breaks), read 64 levels deep; then log lines.
mkdir -p "$seeds/json_fuzz"
while IFS= read -r -d '' file; do
    { printf '\x3f'; tr -d '\n' < "$file" | tr -s ' '; } > "$seeds/json_fuzz/schema-$(basename "$file")"
done < <(find "$shared/codex-app-server-0.149.1-schema" -name '*.json' -size -16k -type f -print0)
seed_lines "$shared/agent-logs" '*.jsonl' json_fuzz '\xbf' 1 16384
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
ORVILAN_FUZZ_SEEDS="$seeds/collaboration_fuzz" build-fuzz/fuzz/collaboration_fuzz >/dev/null 2>&1 || true
ORVILAN_FUZZ_SEEDS="$seeds/mcp_fuzz" build-fuzz/fuzz/mcp_fuzz >/dev/null 2>&1 || true

# Terminal output: eight bytes of size (with the way of writing in the top bits), cuts and resizes, then
# what programs write to a terminal.
term=$seeds/terminal_fuzz
mkdir -p "$term"
printf '\x50\x18\x80\x00\x40\x00\xc0\x00\e[?1049h\e[?2026h\e[2J\e[H\e[1;31mred\e[0m \e[2mdim\e[22m \e[4:3m\e[58;2;255;0;0mcurly\e[0m\e[?2026l\e]0;title\a\e[?1049l\r\n' > "$term/modes"
printf '\xd0\x18\x80\x00\x40\x00\xc0\x00\e[?2026h\e[1;2mA\e[3b\e]2;t\e\\\e[?2026l\e7\e[?1049h\e[5;40r\e[?1049l\e8\r\n' > "$term/bytewise"
printf '\x20\x08\x40\x01\x80\x2b\xc0\x00\e[?1h\e[?1000h\e[?1006h\e[?2004h\e[6n\e[c\e[18t\e]10;?\a\e[3J\e[?25l\xe2\x94\x80\xe2\x96\x88 wide \xe4\xb8\xad\xe6\x96\x87\n' > "$term/queries"
if git rev-parse --git-dir >/dev/null 2>&1; then
    { printf '\x78\x20\x40\x51\xc0\x00\xe0\x15'; git -c color.ui=always log --graph --stat -n 12 2>/dev/null | head -c 60000; } > "$term/git-log" || true
fi
tasks=$seeds/tasks_output_fuzz
mkdir -p "$tasks"
printf '\x40Compiling a v0.1.0\n[ 12/340] Building CXX object x.o\r[ 13/340] Building\r\n\e[32m 45%%\e[0m done\n\e]8;;https://x\e\\link\e]8;;\e\\\n[exited with code 2]\n' > "$tasks/progress"
printf '\x80line one\r\nline two\rover\n\x9b1mC1\x9b0m \xff\xfe bad bytes\nno end' > "$tasks/mixed"

# The plan readers: the byte in front picks the reader (see plan_fuzz.cpp).
plan=$seeds/plan_fuzz
mkdir -p "$plan"
printf '\x00# Plan\n\n## Phase 1: Read the logs\nOn `feature/read` (#12).\n\n## Phase 2: Ship it\n- [x] done\n\n**Milestone 3:** polish\n' > "$plan/doc"
printf '\x00Steps:\n1. Parse\n2. Render\n3. Test `main`\n' > "$plan/steps"
seed_lines "$shared/agent-logs/codex" '*.jsonl' plan_fuzz '\x01' 1
seed_lines "$shared/agent-logs/claude-code" '*.jsonl' plan_fuzz '\x02' 20
printf '\x03%s' '{"sessionId":"local_1","cliSessionId":"0b7c","title":"Fix","cwd":"/repo","originCwd":"/repo","branch":"main","isArchived":false}' > "$plan/desktop"
printf '\x03%s' '{"/repo/.worktrees/a":"/repo"}' > "$plan/worktrees"
printf '\x04%s' '[{"number":12,"title":"Read","state":"MERGED","isDraft":false,"createdAt":"2026-12-01T10:00:00Z","mergedAt":"2026-12-02T10:00:00Z","headRefName":"feature/read","additions":10,"deletions":2,"changedFiles":3,"url":"https://github.com/o/r/pull/12","mergeCommit":{"oid":"abc123"}}]' > "$plan/gh-list"
printf '\x04%s' '{"commits":[{"oid":"abc123","messageHeadline":"Read","committedDate":"2026-12-01T10:00:00Z"}],"files":[{"path":"a.rs","additions":10,"deletions":2}]}' > "$plan/gh-view"
if git rev-parse --git-dir >/dev/null 2>&1; then
    { printf '\x05'; git log -n 20 --merges --format='%H%x1f%ct%x1f%s%x1f%b%x1e'; } > "$plan/merges" || true
    { printf '\x05'; git for-each-ref --format='%(refname:short)%09%(objectname)%09%(committerdate:unix)' refs/heads; } > "$plan/branches" || true
    { printf '\x05'; git log -n 20 --format='%h%x1f%ct%x1f%s%x1e'; } > "$plan/commits" || true
    { printf '\x05'; git diff --numstat HEAD~3 HEAD; } > "$plan/numstat" 2>/dev/null || true
    { printf '\x86'; git log -n 10 --numstat --format='%x1e%H%x1f%P%x1f%h%x1f%ct%x1f%s'; } > "$plan/logged" || true
    { printf '\x07'; git rev-parse HEAD; git rev-parse main; git merge-base HEAD main | sed 's/^/^/'; } > "$plan/bases" 2>/dev/null || true
fi

# Whole rollouts as text the archive target compresses itself (its first byte odd), and transcripts behind
# six bytes of write cuts and read plans for the tailer.
seed_lines "$shared/agent-logs/codex" 'rollout-*.jsonl' rollout_archive_fuzz '\x01' 20 32768
seed_lines "$shared/agent-logs/claude-code" '*.jsonl' tailer_lines_fuzz '\x00\x40\x80\xc0\xf0\x25' 4 16384
# The inputs the tests give a reader, good and bad: every string literal of the test files that holds a
# JSON object or array, or (with a third argument) any literal at all, one seed each.
seed_literals() {
    local into=$1 files=$2 any=${3:-}
    mkdir -p "$seeds/$into"
    # shellcheck disable=SC2086
    python3 - "$seeds/$into" "$any" $files <<'PY'
import ast, pathlib, re, sys
into, any_text, files = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
raw = re.compile(r'R"\((.*?)\)"', re.S)
plain = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
found = set()
for name in files:
    text = pathlib.Path(name).read_text(errors="replace")
    found.update(raw.findall(text))
    for literal in plain.findall(raw.sub("", text)):
        try:
            found.add(ast.literal_eval('b"' + literal + '"').decode("utf-8", "surrogateescape"))
        except (ValueError, SyntaxError, UnicodeDecodeError):
            pass
kept = sorted(t for t in found if any_text or t.lstrip()[:1] in ("{", "["))
for index, literal in enumerate(kept):
    (into / f"test-{index}").write_bytes(literal.encode("utf-8", "surrogateescape"))
PY
}
seed_literals canvas_files_fuzz "src/canvas/tests/access_test.cpp src/canvas/tests/view/settings_test.cpp
    src/canvas/tests/view/agents_test.cpp canvas-core/tests/links_roles_test.cpp"
seed_literals window_place_fuzz "src/window_host/tests/place_test.cpp src/inspector/tests/placement_test.cpp"
seed_literals companion_prefs_fuzz src/companion/tests/prefs_test.cpp
seed_literals browser_address_fuzz "src/canvas/tests/browser/address_test.cpp
    src/canvas/tests/browser/request_test.cpp src/canvas/tests/access_test.cpp" any
# The requests of the endpoint's tests, their {placeholders} filled as those tests fill them.
seed_literals mcp_read_fuzz "src/canvas/tests/mcp_http_test.cpp src/canvas/tests/mcp_rpc_test.cpp" any
ping='{"jsonrpc":"2.0","id":1,"method":"ping"}'
for seed in "$seeds/mcp_read_fuzz"/test-*; do
    if [[ -e "$seed" ]]; then
        sed -i -e "s/{ping}/$ping/g" -e "s/{length}/${#ping}/g" -e 's/{port}/4100/g' -e 's/{token}/fuzz-token/g' "$seed"
    fi
done
# The addresses the agents of the fixtures' sessions really met.
grep -rhoE 'https?://[^" \\)<>]{3,200}' "$shared/agent-logs" 2>/dev/null | sort -u \
    | split -l 1 -d -a 4 - "$seeds/browser_address_fuzz/fixture-" || true
for seed in "$seeds/browser_address_fuzz"/fixture-*; do
    if [[ -e "$seed" ]]; then truncate -s -1 "$seed"; fi # the line feed
done

# The inputs of crashes found and mended, kept beside the targets (src/*/fuzz/regressions/<target>/).
for kept in src/*/fuzz/regressions/*/; do
    [[ -d "$kept" ]] || continue
    target=$(basename "$kept")
    mkdir -p "$seeds/$target"
    cp "$kept"* "$seeds/$target/"
done

# Targets that make their own seeds (a database, memory files, reports, settings written by our writers).
for target in rollout_archive_fuzz myrd_database_fuzz memory_files_fuzz offline_reports_fuzz settings_fuzz \
    canvas_files_fuzz window_place_fuzz companion_prefs_fuzz browser_address_fuzz mcp_read_fuzz; do
    ORVILAN_FUZZ_SEEDS="$seeds/$target/own" build-fuzz/fuzz/$target >/dev/null 2>&1 || true
done

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    mapfile -t targets < <(find build-fuzz/fuzz -maxdepth 1 -type f -executable -printf '%f\n' | sort)
fi
# One target per core by default; ORVILAN_FUZZ_JOBS sets how many run at once.
jobs=${ORVILAN_FUZZ_JOBS:-$(nproc)}
fuzz_one() {
    local target=$1
    mkdir -p "$corpus/$target" "$seeds/$target" "build-fuzz/crashes/$target"
    # A dictionary beside a target's source (src/*/fuzz/<target>.dict) names what is worth combining.
    local dict=()
    for found in src/*/fuzz/"$target".dict; do
        if [[ -f "$found" ]]; then dict=(-dict="$found"); fi
    done
    if ! build-fuzz/fuzz/"$target" "$corpus/$target" "$seeds/$target" "${dict[@]}" -max_total_time="$seconds" \
        -max_len=65536 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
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
