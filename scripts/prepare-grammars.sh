#!/usr/bin/env bash
# Installs the npm packages of the tree-sitter grammars that the edit colouring compiles in
# (src/live_diff/grammars/package.json, pinned by its package-lock.json) into a cache outside the build
# folder, once; later builds, offline ones included, read them from there. Prints the cache folder on its
# last line. Only the grammars' C sources and highlight queries are used: no install script runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
manifest="$here/src/live_diff/grammars"
CACHE="${ORVILAN_GRAMMAR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-build-grammars}"

installed() {
    [ -f "$CACHE/package-lock.json" ] && cmp -s "$manifest/package-lock.json" "$CACHE/package-lock.json" \
        && [ -f "$CACHE/node_modules/tree-sitter-typescript/tsx/src/parser.c" ] \
        && [ -f "$CACHE/node_modules/@tree-sitter-grammars/tree-sitter-yaml/src/parser.c" ]
}

if ! installed; then
    if ! command -v npm >/dev/null 2>&1; then
        echo "prepare-grammars: npm is missing and $CACHE holds no grammars; install npm (scripts/install-deps.sh)" >&2
        exit 1
    fi
    mkdir -p "$CACHE"
    rm -f "$CACHE/package-lock.json"
    cp "$manifest/package.json" "$manifest/package-lock.json" "$CACHE/"
    # The grammars name the node bindings as peers; they are not needed to compile the C sources.
    if ! npm ci --prefix "$CACHE" --legacy-peer-deps --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null; then
        rm -f "$CACHE/package-lock.json"
        echo "prepare-grammars: could not install the grammar packages into $CACHE" >&2
        exit 1
    fi
fi
echo "$CACHE"
