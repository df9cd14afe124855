#!/usr/bin/env bash
# Tools that tests run as real peers, installed once into a cache outside the build folder.
# Never fails itself: a test whose tool is missing skips and says why (under CI it fails instead).
set -uo pipefail

CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-test-tools"

# The Codex app-server pinned by the protocol tests.
CODEX_VERSION=0.149.1
CODEX_PREFIX="$CACHE/codex-$CODEX_VERSION"
CODEX_PACKAGE_JSON="$CODEX_PREFIX/node_modules/@openai/codex/package.json"
if [ -f "$CODEX_PACKAGE_JSON" ] && grep -q "\"version\": \"$CODEX_VERSION\"" "$CODEX_PACKAGE_JSON"; then
    :
elif ! command -v npm >/dev/null 2>&1; then
    echo "prepare-test-tools: npm is missing; the Codex app-server tests will skip" >&2
else
    mkdir -p "$CODEX_PREFIX"
    if ! npm install --prefix "$CODEX_PREFIX" --no-audit --no-fund --loglevel=error \
        "@openai/codex@$CODEX_VERSION" >/dev/null; then
        echo "prepare-test-tools: could not install @openai/codex@$CODEX_VERSION; the Codex app-server tests will skip" >&2
    fi
fi
exit 0
