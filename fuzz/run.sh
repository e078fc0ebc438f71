#!/usr/bin/env bash
# Builds the harness with clang into build-fuzz/ (or $FUZZ_BUILD), makes the
# seed corpus from freshly generated fixtures, and fuzzes for SECONDS
# (default 60). Further arguments go to libFuzzer, e.g. -jobs=8 -workers=8.
# Fails when the fuzzer finds a crash, a leak, a hang or a descriptor left
# open; the input that did it is saved in build-fuzz/artifacts/.
#   bash fuzz/run.sh [SECONDS] [LIBFUZZER FLAGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib.sh
source fuzz/lib.sh

seconds=${1:-60}
shift || true
build_harness muxferry_fuzzer

if [ ! -d "$build/seeds" ]; then
  bash tests/media/make_fixtures.sh "$build/media"
  bash tests/media/make_hostile_fixtures.sh "$build/media"
  bash tests/media/make_playable_fixtures.sh "$build/media"
  bash tests/media/make_midstream_fixtures.sh "$build/media"
  bash fuzz/make_corpus.sh "$build/media" "$build/seeds"
fi
# Inputs that found new coverage pile up here across runs.
mkdir -p "$build/corpus" "$build/artifacts"

# Leaks inside the libraries themselves (fuzz/lsan.supp) are left out; the
# full stack of each allocation (fast_unwind_on_malloc=0) is what tells
# them apart, since the libraries are built without frame pointers.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/fuzz/lsan.supp:print_suppressions=0}
# Parallel runs (-jobs, -fork) leave their logs in the working directory.
cd "$build"
# -close_fd_mask=2 hides the tool's log line (one per run) but not the
# fuzzer's or the sanitizers' reports. Inputs are cut to 256 KiB, which holds
# every fixture but the long clips; a run over 25 s is reported as a hang.
exec fuzz/muxferry_fuzzer -max_total_time="$seconds" -max_len=262144 -timeout=25 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix=artifacts/ "$@" corpus seeds
