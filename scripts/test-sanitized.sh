#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (or $SANITIZE_BUILD) and runs the whole suite there. Any report
# fails the run: the first one stops the process, and reports are also kept
# in build-asan/sanitizer-logs/ and printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${SANITIZE_BUILD:-build-asan}
cmake -S . -B "$build" -DMUXFERRY_BUILD_TESTS=ON -DMUXFERRY_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

logs=$(pwd)/$build/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
# abort_on_error turns a report into SIGABRT, a status no test expects.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"

status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=$?
if [ -n "$(ls -A "$logs")" ]; then
  for report in "$logs"/*; do
    echo "== $report"
    cat "$report"
  done
  echo "Sanitizer reports found"
  status=1
fi
exit "$status"
