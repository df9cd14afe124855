#!/usr/bin/env bash
# Builds the project and its tests with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/) and
# with ThreadSanitizer (build-tsan/), and runs the whole suite under each. Not part of the test command:
# each build takes as long as a normal one and the suite runs several times slower.
#
#   bash scripts/sanitize.sh [address|thread|both]
#
# Qt, GLib, libsecret and the other system libraries are not instrumented. ThreadSanitizer cannot see
# their atomics, so it is told to ignore the memory accesses they make through its interceptors
# (ignore_noninstrumented_modules): their own threads (Qt's painting pool, GLib's workers) would otherwise
# be reported racing with themselves. Races in our code are still reported. The suppression files in
# scripts/sanitizers/ name each other report that does not come from our code, with the reason.
#
# Like CI, the suite runs inside a private D-Bus session with an unlocked Secret Service, so the secret
# store's tests run instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-both}
bash scripts/install-deps.sh
bash scripts/prepare-test-tools.sh
if [[ -z ${ORVILAN_KEYRING_HOME:-} ]]; then
    keyring_home=$(mktemp -d)
    trap 'rm -rf "$keyring_home"' EXIT
    export ORVILAN_KEYRING_HOME=$keyring_home
    status=0
    dbus-run-session -- bash -c '
        echo pw | XDG_DATA_HOME="$ORVILAN_KEYRING_HOME" gnome-keyring-daemon --unlock --components=secrets >/dev/null
        exec bash scripts/sanitize.sh "$1"' bash "$which" || status=$?
    exit $status
fi
here=$(pwd)/scripts/sanitizers
jobs=${ORVILAN_SANITIZE_JOBS:-$(nproc)}

# The load tests (many peers and calls against deadlines such as room leases) run alone after the rest:
# beside other instrumented tests they can miss their deadlines without any fault of their own.
load_tests='^(CollaborationLoad|McpLoadTest)\.'
run_suite() {
    local folder=$1 status=0
    ctest --test-dir "$folder" --output-on-failure --timeout 1800 -j "$jobs" -E "$load_tests" || status=1
    ctest --test-dir "$folder" --output-on-failure --timeout 1800 -j 1 -R "$load_tests" || status=1
    return $status
}

status=0
if [[ $which == address || $which == both ]]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_SANITIZE=address \
        -DORVILAN_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build-asan
    # The crash log's own handlers take the fatal signals: its tests crash a child on purpose.
    ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0" \
    LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/ubsan.supp" \
        run_suite build-asan || status=1
fi
if [[ $which == thread || $which == both ]]; then
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVILAN_SANITIZE=thread \
        -DORVILAN_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build-tsan
    # ThreadSanitizer maps its shadow at fixed addresses, which a randomised layout can collide with.
    # As under AddressSanitizer, the crash log's handlers take the fatal signals.
    TSAN_OPTIONS="suppressions=$here/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0:ignore_noninstrumented_modules=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0" \
        setarch "$(uname -m)" -R bash -c "$(declare -f run_suite); jobs=$jobs; load_tests='$load_tests'; run_suite build-tsan" || status=1
fi
exit $status
