# Sourced by the prepare scripts: installs the npm packages pinned by a folder's package-lock.json into a
# cache outside the build folder, once; later builds, offline ones included, read them from there. No
# install script runs. Prints the cache folder on its last line.
#
#   npm_cache WHO MANIFEST_FOLDER CACHE "EXTRA NPM FLAGS" PATH_UNDER_NODE_MODULES...
# The paths are what must exist for the cache to count as installed.
npm_cache() {
    local who=$1 manifest=$2 cache=$3 flags=$4
    shift 4
    local ready=1 path
    if [ -f "$cache/package-lock.json" ] && cmp -s "$manifest/package-lock.json" "$cache/package-lock.json"; then
        for path in "$@"; do
            [ -e "$cache/node_modules/$path" ] || ready=0
        done
    else
        ready=0
    fi
    if [ $ready = 0 ]; then
        if ! command -v npm >/dev/null 2>&1; then
            echo "$who: npm is missing and $cache holds no packages; install npm (scripts/install-deps.sh)" >&2
            return 1
        fi
        mkdir -p "$cache"
        rm -f "$cache/package-lock.json"
        cp "$manifest/package.json" "$manifest/package-lock.json" "$cache/"
        # shellcheck disable=SC2086
        if ! npm ci --prefix "$cache" $flags --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null; then
            rm -f "$cache/package-lock.json"
            echo "$who: could not install the packages of $manifest into $cache" >&2
            return 1
        fi
    fi
    echo "$cache"
}
