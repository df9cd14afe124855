#!/usr/bin/env bash
# check-format.sh [FILE...] — clang-format in dry-run mode over the tree's C++ sources (or the files given);
# names every file that differs and fails if any does. Fix with: clang-format -i FILE.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if (( $# )); then
    printf '%s\0' "$@" >"$work/files"
else
    git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' ':!:assets/**' >"$work/files"
fi
# Each batch writes its own report: parallel runs sharing one pipe would interleave their lines.
# shellcheck disable=SC2016
xargs -0 -P "$(nproc)" -n 40 sh -c 'clang-format --dry-run --Werror "$@" 2>"$(mktemp -p "$0")"' "$work" \
    <"$work/files"
differ=$(cat "$work"/tmp.* 2>/dev/null | grep -oE '^[^:]+\.(cpp|hpp|h|cc):[0-9]+:[0-9]+: (error|warning)' \
    | cut -d: -f1 | sort -u)
missing=$(cat "$work"/tmp.* 2>/dev/null | grep -E '^(error: |No such file)' || true)
if [[ -n "$missing" ]]; then
    echo "check-format: clang-format could not read every file:"
    sed 's/^/  /' <<<"$missing" | head -20
    exit 1
fi
if [[ -n "$differ" ]]; then
    echo "check-format: these files differ from .clang-format (run clang-format -i on them):"
    sed 's/^/  /' <<<"$differ"
    exit 1
fi
echo "check-format: $(tr -cd '\0' <"$work/files" | wc -c) files formatted"
