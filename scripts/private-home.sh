#!/usr/bin/env bash
# private-home.sh COMMAND [ARG...] — runs COMMAND with a HOME of its own, made empty and removed after,
# the XDG folders under it, and scripts/test-login-shell.sh as its login shell, so that nothing of the
# user's set-up (profile, rc files, git or npm configuration, agent logs) is read or run. Every test
# starts through it; the pinned test tools stay reachable through ORVILAN_TEST_TOOLS.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ORVILAN_TEST_TOOLS=${ORVILAN_TEST_TOOLS:-${XDG_CACHE_HOME:-$HOME/.cache}/orvilan-test-tools}
home=$(mktemp -d "${TMPDIR:-/tmp}/orvilan-home.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
export HOME=$home SHELL=$here/test-login-shell.sh
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME ENV BASH_ENV
"$@"
