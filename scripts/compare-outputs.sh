#!/usr/bin/env bash
# Remuxes every media file of a directory into every common container with
# two muxferry binaries and compares what each run left: exit status, report
# and log lines (dates taken off), and each output's packets (times, flags,
# sizes and an MD5 of the data, as ffprobe reads them). Files whose writers
# stamp them with random identifiers (Matroska's segment UID) differ in
# bytes between any two runs, so packets are compared, not files.
#
#   bash scripts/compare-outputs.sh OLD_BINARY NEW_BINARY MEDIA_DIR
#
# Prints one line per pair that differs and exits 1 if any does.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY MEDIA_DIR" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
media=$(realpath "$3")
containers=(mp4 mov mkv webm flv ts avi nut mka m4a mp3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of BINARY on INPUT into a file of extension EXT, summarised into
# SUMMARY.
summarise() {
  local binary=$1 input=$2 ext=$3 summary=$4
  local dir
  dir=$(mktemp -d -p "$work")
  local status=0
  (cd "$dir" && "$binary" "$input" "out.$ext" >stdout 2>stderr) || status=$?
  {
    echo "status $status"
    sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##' "$dir/stdout" "$dir/stderr" |
      sed -E "s/ @ 0x[0-9a-f]+\]/]/" | grep -v -E '^\s*(encoder|Duration|Stream|Metadata|creation_time|handler_name|vendor_id|Input #|Output #|Side data|displaymatrix|major_brand|minor_version|compatible_brands|Chapter|title|:)' || true
    if [ -f "$dir/out.$ext" ]; then
      ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags,data_hash \
        -show_data_hash MD5 -of compact "$dir/out.$ext" 2>&1 | sed -E "s/ @ 0x[0-9a-f]+\]/]/" || true
    else
      echo "no output"
    fi
  } >"$summary"
  rm -rf "$dir"
}
export -f summarise
export work

jobs_file="$work/jobs"
: >"$jobs_file"
for input in "$media"/*; do
  [ -f "$input" ] || continue
  for ext in "${containers[@]}"; do
    printf '%s\t%s\n' "$input" "$ext" >>"$jobs_file"
  done
done

compare_one() {
  local input=$1 ext=$2 old=$3 new=$4
  local key
  key=$(basename "$input").$ext
  summarise "$old" "$input" "$ext" "$work/$key.old"
  summarise "$new" "$input" "$ext" "$work/$key.new"
  if ! cmp -s "$work/$key.old" "$work/$key.new"; then
    echo "differs: $(basename "$input") -> $ext"
    diff "$work/$key.old" "$work/$key.new" | head -n 6 | sed 's/^/    /'
    return 1
  fi
}
export -f compare_one

if xargs -P "$(nproc)" -a "$jobs_file" -d '\n' -I{} \
  bash -c 'IFS=$'"'"'\t'"'"' read -r input ext <<<"$1"; compare_one "$input" "$ext" "$2" "$3"' _ {} "$old" "$new" \
  2>/dev/null; then
  echo "all $(wc -l <"$jobs_file") runs alike"
else
  exit 1
fi
