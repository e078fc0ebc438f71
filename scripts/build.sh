#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD:-build}
cmake -S . -B "$build" -DMUXFERRY_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
