#!/usr/bin/env bash
# Tools that tests run as real peers, installed once into a cache outside the build folder.
set -euo pipefail
