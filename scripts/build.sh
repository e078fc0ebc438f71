#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD), tests included. The
# packages it needs come from scripts/install-deps.sh build.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
cmake -S . -B "$build" -DMUXFERRY_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
