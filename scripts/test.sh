#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/prepare-test-tools.sh
# Before the build, because it takes seconds and a misformatted file fails the run anyway. It runs beside the
# configure step and the tier check, which keep only one core busy.
format_log=$(mktemp)
trap 'rm -f "$format_log"' EXIT
bash scripts/check-format.sh >"$format_log" 2>&1 &
format=$!
# Benchmarks are built by scripts/bench.sh, not here: they are never run by the tests. The libraries are
# compiled at -Og here, as the tests are: a quarter less build time than -O2 in all (cmake/README.md).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_BUILD_BENCHMARKS=OFF \
    -DORVILAN_LIBRARY_OPTIMIZATION=-Og >/dev/null
# Before the build, since it reads only the link graph and the includes: no folder cycles, no model
# reaching Qt, no view reaching another feature's view (scripts/tiers-allow.txt names what is kept).
python3 scripts/check-tiers.py --build build
format_status=0
wait "$format" || format_status=$?
cat "$format_log"
(( format_status == 0 )) || exit "$format_status"
# One compile per core: on two cores, four compiles at once (Ninja's default there) took 15 to 19 % longer
# than two at a time, as each pair of compilers shares a core and its caches.
cmake --build build -j "$(nproc)"
# Two tests per core, and at least eight: most of them wait on timers, sockets and child processes rather
# than compute, and on two cores four at a time left the cores idle for a third of the run.
jobs=$(( $(nproc) * 2 ))
(( jobs >= 8 )) || jobs=8
# CTest starts the tests it knows to be slow first, from the timings of its earlier runs in the folder; a new
# folder has none, so it is given those of scripts/slow-tests.txt.
costs=build/Testing/Temporary/CTestCostData.txt
if [[ ! -f $costs ]]; then
    mkdir -p "$(dirname "$costs")"
    awk '!/^#/ && NF == 2 { print $1, 1, $2 }' scripts/slow-tests.txt > "$costs"
fi
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs"
