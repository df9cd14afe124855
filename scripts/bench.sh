#!/usr/bin/env bash
# Builds the benchmark executables into build/bench/ (the test command leaves them out to keep its build
# short) and, given a name, runs that one with the remaining arguments.
#
#   bash scripts/bench.sh                                   # build them all
#   bash scripts/bench.sh platform_bench --benchmark_repetitions=10
set -euo pipefail
cd "$(dirname "$0")/.."
# A tour starting by itself 700 ms in would skew the window benchmarks and write the user's onboarding file;
# the tour benchmarks turn tours on for themselves over a temporary profile.
export ORVILAN_DISABLE_ONBOARDING=1
bash scripts/install-deps.sh
# The libraries at the build type's level, not the test command's -Og: in a folder that the test command
# built, they are compiled again.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_BUILD_BENCHMARKS=ON \
    -DORVILAN_LIBRARY_OPTIMIZATION= >/dev/null
if [[ $# -gt 0 ]]; then
    name=$1
    shift
    cmake --build build --target "$name"
    exec build/bench/"$name" "$@"
fi
cmake --build build --target orvilan_benchmarks
ls build/bench
