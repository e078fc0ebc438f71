#!/usr/bin/env bash
# Builds the timeline's harness with clang into build-fuzz/ (or
# $FUZZ_BUILD) and fuzzes it for SECONDS (default 60). It needs no media and
# no seeds: it reads every input as streams and a packet sequence. Further
# arguments go to libFuzzer, e.g. -jobs=6 -workers=6. Fails when a check of
# the timeline's promises fails or a sanitizer reports; the input that did
# it is saved in build-fuzz/timeline-artifacts/.
#   bash fuzz/run-timeline.sh [SECONDS] [LIBFUZZER FLAGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib.sh
source fuzz/lib.sh

seconds=${1:-60}
shift || true
build_harness muxferry_timeline_fuzzer

mkdir -p "$build/timeline-corpus" "$build/timeline-artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
cd "$build"
# Inputs past 4 KiB add nothing: a sequence stops at 400 packets.
exec fuzz/muxferry_timeline_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix=timeline-artifacts/ "$@" timeline-corpus
