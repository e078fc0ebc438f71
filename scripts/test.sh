#!/usr/bin/env bash
# Builds everything and runs every test, then the same suite under the
# sanitizers, then a minute of fuzzing for each harness.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
bash scripts/build.sh
(cd "${BUILD:-build}" && ctest --output-on-failure -j "$(nproc)")
bash scripts/test-sanitized.sh
bash fuzz/run.sh 60
bash fuzz/run-timeline.sh 60
bash fuzz/run-bitstream.sh 60
