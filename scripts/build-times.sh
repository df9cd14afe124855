#!/usr/bin/env bash
# Prints where a build's time went, from the .ninja_log of a build folder: the slowest translation units,
# every link, and the sums of compile, link and other steps (CPU time: two jobs side by side count twice).
#   bash scripts/build-times.sh [build folder] [how many translation units, 15 by default]
set -eu
dir=${1:-build}
top=${2:-15}
log=$dir/.ninja_log
[[ -f $log ]] || { echo "build-times: no $log (build with Ninja first)" >&2; exit 1; }

# A step rebuilt later appears again: the last line of each output is the one that counts. The file is
# read in order, so later lines overwrite earlier ones. Steps that share one command (several outputs)
# are counted once, by their command hash.
awk -v top="$top" '
    BEGIN { FS = "\t" }
    /^#/ { next }
    { out = $4; start[out] = $1; end[out] = $2; hash[out] = $5 }
    END {
        for (out in start) {
            if (seen[hash[out]]++) continue
            ms = end[out] - start[out]
            if (end[out] > wall) wall = end[out]
            if (out ~ /\.(o|obj)$/) {
                kind = (out ~ /cmake_pch\.hxx\.(gch|pch)/ || out ~ /cmake_pch/) ? "pch" : "compile"
            } else if (out ~ /\.gch$/ || out ~ /cmake_pch/) {
                kind = "pch"
            } else if (out ~ /\.a$/) {
                kind = "archive"
            } else if (out ~ /\.(so|so\.[0-9.]+)$/ || out !~ /\//) {
                kind = "link"
            } else if (out ~ /(_tests|_test|_bench|_fuzz|-window|orvilan[^\/]*)$/ && out !~ /\.[a-z]+$/) {
                kind = "link"
            } else {
                kind = "other"
            }
            sum[kind] += ms; count[kind]++
            if (kind == "compile" || kind == "pch") printf "TU\t%d\t%s\n", ms, out
            if (kind == "link") printf "LINK\t%d\t%s\n", ms, out
        }
        printf "SUM\t%d\twall\n", wall
        for (k in sum) printf "SUM\t%d\t%s\t%d\n", sum[k], k, count[k]
    }' "$log" > "$dir/.build-times.tmp"

fmt() { awk -F'\t' '{ printf "%8.1f s  %s\n", $2 / 1000, $3 }'; }
echo "Slowest $top translation units:"
grep '^TU' "$dir/.build-times.tmp" | sort -t$'\t' -k2,2nr | head -n "$top" | fmt
echo
echo "Links, slowest first:"
grep '^LINK' "$dir/.build-times.tmp" | sort -t$'\t' -k2,2nr | fmt
echo
echo "Totals (CPU seconds of each kind of step, and the build's wall time):"
grep '^SUM' "$dir/.build-times.tmp" | sort -t$'\t' -k2,2nr |
    awk -F'\t' '{ if ($3 == "wall") printf "%8.1f s  wall time from the first step to the last\n", $2 / 1000;
                  else printf "%8.1f s  %s (%d steps)\n", $2 / 1000, $3, $4 }'
rm -f "$dir/.build-times.tmp"
