#!/usr/bin/env bash
# Installs the npm packages that the build turns into embedded assets (assets/package.json, pinned by
# assets/package-lock.json) into a cache outside the build folder, once; later builds, offline ones
# included, read them from there. Prints the cache folder on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
CACHE="${ORVILAN_ASSET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-build-assets}"

installed() {
    [ -f "$CACHE/package-lock.json" ] && cmp -s "$here/assets/package-lock.json" "$CACHE/package-lock.json" \
        && [ -d "$CACHE/node_modules/lucide-static" ] && [ -d "$CACHE/node_modules/emojibase-data" ]
}

if ! installed; then
    if ! command -v npm >/dev/null 2>&1; then
        echo "prepare-assets: npm is missing and $CACHE holds no packages; install npm (scripts/install-deps.sh)" >&2
        exit 1
    fi
    mkdir -p "$CACHE"
    cp "$here/assets/package.json" "$here/assets/package-lock.json" "$CACHE/"
    if ! npm ci --prefix "$CACHE" --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null; then
        rm -f "$CACHE/package-lock.json"
        echo "prepare-assets: could not install the asset packages into $CACHE" >&2
        exit 1
    fi
fi
echo "$CACHE"
