#!/usr/bin/env bash
# Installs the npm packages that the build turns into embedded assets (assets/package.json, pinned by
# assets/package-lock.json) into a cache outside the build folder, once; later builds, offline ones
# included, read them from there. Prints the cache folder on its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/npm-cache.sh"
npm_cache prepare-assets "$here/assets" \
    "${ORVILAN_ASSET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-build-assets}" "" \
    lucide-static emojibase-data
