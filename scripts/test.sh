#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/prepare-test-tools.sh
# First, because it takes seconds and a misformatted file fails the run anyway.
bash scripts/check-format.sh
# Benchmarks are built by scripts/bench.sh, not here: they are never run by the tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_BUILD_BENCHMARKS=OFF >/dev/null
# Before the build, since it reads only the link graph and the includes: no folder cycles, no model
# reaching Qt, no view reaching another feature's view (scripts/tiers-allow.txt names what is kept).
python3 scripts/check-tiers.py --build build
cmake --build build
# Two tests per core, and at least eight: most of them wait on timers, sockets and child processes rather
# than compute, and on two cores four at a time left the cores idle for a third of the run.
jobs=$(( $(nproc) * 2 ))
(( jobs >= 8 )) || jobs=8
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs"
