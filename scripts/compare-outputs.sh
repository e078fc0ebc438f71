#!/usr/bin/env bash
# Remuxes every media file of a directory into every common container with
# two muxferry binaries and compares what each run left: exit status, report
# and log lines (dates and the library's object addresses taken off), and
# each output's packets (times, flags, sizes and an MD5 of the data, as
# ffprobe reads them). Files whose writers stamp them with random
# identifiers (Matroska's segment UID) differ in bytes between any two runs,
# so packets are compared, not files.
#
#   bash scripts/compare-outputs.sh OLD_BINARY NEW_BINARY MEDIA_DIR
#
# Prints each pair that differs and exits 1 if any does.
set -euo pipefail

containers=(mp4 mov mkv webm flv ts avi nut mka m4a mp3)

# One run of BINARY on INPUT into a file of extension EXT, summarised on
# standard output.
summarise() {
  local binary=$1 input=$2 ext=$3
  local dir status=0
  dir=$(mktemp -d)
  (cd "$dir" && "$binary" "$input" "out.$ext" >stdout 2>stderr) || status=$?
  echo "status $status"
  sed -E -e 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##' \
    -e 's/ @ 0x[0-9a-f]+\]/]/' "$dir/stdout" "$dir/stderr" |
    grep -v -E '^\s*(encoder|creation_time)' || true
  if [ -f "$dir/out.$ext" ]; then
    ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags,data_hash \
      -show_data_hash MD5 -of compact "$dir/out.$ext" 2>&1 | sed -E 's/ @ 0x[0-9a-f]+\]/]/' || true
  else
    echo "no output"
  fi
  rm -rf "$dir"
}

# Compares the runs of OLD and NEW on INPUT into EXT (arguments in that order).
compare_pair() {
  local old=$1 new=$2 input=$3 ext=$4
  if ! diff <(summarise "$old" "$input" "$ext") <(summarise "$new" "$input" "$ext") \
    >"/tmp/compare-outputs.$$.diff"; then
    echo "differs: $(basename "$input") -> $ext"
    head -n 6 "/tmp/compare-outputs.$$.diff" | sed 's/^/    /'
    rm -f "/tmp/compare-outputs.$$.diff"
    return 1
  fi
  rm -f "/tmp/compare-outputs.$$.diff"
}

if [ "${1-}" = "--pair" ]; then
  shift
  compare_pair "$@"
  exit
fi

if [ $# -ne 3 ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY MEDIA_DIR" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
media=$(realpath "$3")
self=$(realpath "$0")

pairs=()
for input in "$media"/*; do
  [ -f "$input" ] || continue
  for ext in "${containers[@]}"; do
    pairs+=("$input" "$ext")
  done
done

if printf '%s\0' "${pairs[@]}" |
  xargs -0 -n 2 -P "$(nproc)" bash "$self" --pair "$old" "$new" 2>/dev/null; then
  echo "all $((${#pairs[@]} / 2)) runs alike"
else
  exit 1
fi
