#!/usr/bin/env bash
# Installs the npm packages of the tree-sitter grammars that the edit colouring compiles in
# (src/live_diff/grammars/package.json, pinned by its package-lock.json) into a cache outside the build
# folder, once; later builds, offline ones included, read them from there. Prints the cache folder on its
# last line. Only the grammars' C sources, queries and licences are used.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/npm-cache.sh"
# The grammars name the node bindings as peers; they are not needed to compile the C sources.
npm_cache prepare-grammars "$here/src/live_diff/grammars" \
    "${ORVILAN_GRAMMAR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-build-grammars}" --legacy-peer-deps \
    tree-sitter-typescript/tsx/src/parser.c @tree-sitter-grammars/tree-sitter-yaml/src/parser.c
