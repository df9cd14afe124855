#!/usr/bin/env bash
# Builds and runs the fuzz target of the agents' canvas command reader with Debian's clang and
# libFuzzer (address and undefined-behaviour sanitizers on). Not part of the test command.
#   bash scripts/fuzz.sh [seconds]      default 600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}

need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || need+=(libclang-rt-dev)
dpkg-query -W -f='${Status}' libsimdjson-dev 2>/dev/null | grep -q "install ok installed" || need+=(libsimdjson-dev)
if [[ ${#need[@]} -gt 0 ]]; then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi

out=build-fuzz
mkdir -p "$out/include" "$out/corpus"
ln -sfn "$PWD/canvas-core/src" "$out/include/orvilan_canvas_core"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -I "$out/include" -I .)
sources=(canvas-core/fuzz/agent_fuzz.cpp canvas-core/src/*.cpp platform/result.cpp platform/quote.cpp
    platform/uri.cpp platform/json/*.cpp)
objects=()
for source in "${sources[@]}"; do
    objects+=("$out/obj/${source//\//_}.o")
done
mkdir -p "$out/obj"
# Three compilers at a time: the machine is shared.
printf '%s\n' "${sources[@]}" | xargs -P 3 -I{} bash -c \
    'object="$0/obj/$(echo "$1" | tr / _).o"; clang++ "${@:2}" -c "$1" -o "$object"' \
    "$out" {} "${flags[@]}"
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -lsimdjson -o "$out/agent_fuzz"

cp -n canvas-core/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
"$out/agent_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -print_final_stats=1 "$out/corpus"
