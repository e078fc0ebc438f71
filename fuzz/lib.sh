# shellcheck shell=bash
# Sourced by the fuzz runners, from the project root.

build=${FUZZ_BUILD:-build-fuzz}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}

# build_harness TARGET: installs what the build lacks and builds TARGET with
# clang, sanitized and instrumented, into $build.
build_harness() {
  bash scripts/install-deps.sh
  CXX=clang++ cmake -S . -B "$build" -DMUXFERRY_FUZZ=ON -DMUXFERRY_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$1"
}
