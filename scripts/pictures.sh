#!/usr/bin/env bash
# Draws every window and card kind in the headless harness at fixed sizes and states into PNG files, and
# compares two such folders pixel for pixel.
#
#   bash scripts/pictures.sh FOLDER                  # build orvilan_pictures, draw every picture into FOLDER
#   bash scripts/pictures.sh FOLDER --gtest_filter=CanvasPictures.*
#   bash scripts/pictures.sh --compare BEFORE AFTER  # each differing picture, its pixel count and box
#
# The pictures are drawn in a private HOME at a fixed path, with a fixed time zone and locale, no tours, a
# wall clock that stands still at 2023-11-14 22:13:20 UTC (libfaketime; the monotonic clock runs) and one
# build identity ("0000000@pictures") whatever the commit, so that two runs draw the same pixels.
# Building the pictures writes that identity into the build folder; the next ordinary build writes the
# commit's own back. A change that should not move a pixel is shown by drawing before it,
# drawing after it, and comparing: the comparison exits non-zero when any picture differs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh scripts/pictures-packages.txt
faketime=$(dpkg -L libfaketime | grep '/libfaketimeMT\.so' | head -1)
build=${ORVILAN_BUILD_DIR:-build}
if [[ ${1:-} == --compare ]]; then
    [[ $# -eq 3 ]] || { echo "usage: $0 --compare BEFORE AFTER" >&2; exit 2; }
    ORVILAN_BUILD_COMMIT=0000000 ORVILAN_BUILD_BRANCH=pictures \
        cmake --build "$build" -j6 --target orvilan_pictures >/dev/null
    exec env QT_QPA_PLATFORM=offscreen "$build"/bin/orvilan_pictures --compare "$2" "$3"
fi
out=${1:?usage: $0 FOLDER [gtest options] | --compare BEFORE AFTER}
shift
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out"/*.png "$out"/differences
ORVILAN_BUILD_COMMIT=0000000 ORVILAN_BUILD_BRANCH=pictures cmake --build "$build" -j6 --target orvilan_pictures
home=${TMPDIR:-/tmp}/orvilan-pictures-home
rm -rf "$home"
mkdir -p "$home/home" "$home/work"
trap 'rm -rf "$home"' EXIT
env -i PATH="$PATH" HOME="$home/home" TZ=UTC LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    ORVILAN_DISABLE_ONBOARDING=1 ORVILAN_DISABLE_SOUND=1 ORVILAN_PICTURES_DIR="$out" \
    ORVILAN_PICTURES_WORK="$home/work" \
    LD_PRELOAD="$faketime" FAKETIME="2023-11-14 22:13:20" FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 \
    "$build"/bin/orvilan_pictures "$@"
echo "$(ls "$out"/*.png | wc -l) pictures in $out"
