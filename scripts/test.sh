#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
cd "${BUILD:-build}"
ctest --output-on-failure -j "$(nproc)"
