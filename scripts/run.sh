#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORVILAN_BUILD_TESTS=OFF -DORVILAN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-release --target orvilan-desktop
exec build-release/bin/orvilan-desktop "$@"
