#!/usr/bin/env bash
# Tools that tests run as real peers, installed once into a cache outside the build folder.
# Never fails itself: a test whose tool is missing skips and says why (under CI it fails instead).
set -uo pipefail

CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-test-tools"

# install_pinned FOLDER PACKAGE VERSION WHO: installs PACKAGE@VERSION from npm into CACHE/FOLDER-VERSION
# unless that version is there already; WHO names the tests that skip without it.
install_pinned() {
    local folder=$1 package=$2 version=$3 who=$4
    local prefix="$CACHE/$folder-$version"
    local package_json="$prefix/node_modules/$package/package.json"
    if [ -f "$package_json" ] && grep -q "\"version\": \"$version\"" "$package_json"; then
        return
    fi
    if ! command -v npm >/dev/null 2>&1; then
        echo "prepare-test-tools: npm is missing; $who will skip" >&2
        return
    fi
    mkdir -p "$prefix"
    if ! npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "$package@$version" >/dev/null; then
        echo "prepare-test-tools: could not install $package@$version; $who will skip" >&2
    fi
}

# The Codex app-server pinned by the protocol tests.
install_pinned codex @openai/codex 0.149.1 "the Codex app-server tests"
# The reference terminal emulator that the terminal tests compare screens with.
install_pinned xterm-headless @xterm/headless 6.0.0 "the terminal comparison tests"
# The MCP client that the canvas agent endpoint is tested with.
install_pinned mcp-sdk @modelcontextprotocol/sdk 1.32.2 "the MCP client tests"
# The document model the browser cards' page script is run against (26.1 still runs on Debian 12's node).
install_pinned jsdom jsdom 26.1.0 "the page script tests"
exit 0
