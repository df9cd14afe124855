#!/usr/bin/env bash
# Tools that tests run as real peers, installed once into a cache outside the build folder.
# Never fails itself: a test whose tool is missing skips and says why (under CI it fails instead).
set -uo pipefail

CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-test-tools"

# Installs npm package `package` at `version` into the cache, unless that version is there already.
install_pinned() {
    local package=$1 version=$2 folder=$3 users=$4
    local prefix="$CACHE/$folder"
    local package_json="$prefix/node_modules/$package/package.json"
    if [ -f "$package_json" ] && grep -q "\"version\": \"$version\"" "$package_json"; then
        return
    fi
    if ! command -v npm >/dev/null 2>&1; then
        echo "prepare-test-tools: npm is missing; $users will skip" >&2
        return
    fi
    mkdir -p "$prefix"
    if ! npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "$package@$version" >/dev/null; then
        echo "prepare-test-tools: could not install $package@$version; $users will skip" >&2
    fi
}

# The Codex app-server pinned by the protocol tests.
install_pinned @openai/codex 0.149.1 codex-0.149.1 "the Codex app-server tests"
# The MCP client that the canvas agent endpoint is tested with.
install_pinned @modelcontextprotocol/sdk 1.32.2 mcp-sdk-1.32.2 "the MCP client tests"
exit 0
