#!/usr/bin/env bash
# Installs the npm package whose C library is the tree-sitter core of the edit colouring
# (src/live_diff/tree-sitter/package.json, pinned by its package-lock.json) into a cache outside the build
# folder, once; later builds, offline ones included, read them from there. Prints the cache folder on its
# last line. Only the library's C sources and licence are used: the node bindings around it and their own
# dependencies are never built. A cache of its own, so that the grammars' cache stays as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/npm-cache.sh"
npm_cache prepare-tree-sitter "$here/src/live_diff/tree-sitter" \
    "${ORVILAN_TREE_SITTER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-build-tree-sitter}" "" \
    tree-sitter/vendor/tree-sitter/lib/src/lib.c tree-sitter/vendor/tree-sitter/lib/include/tree_sitter/api.h
