#!/usr/bin/env bash
# Makes the seed corpus from the test fixtures: each fixture as it is, cut
# off at several points, and with single bytes flipped in its header, where
# the demuxers decide what they are reading.
#   make_corpus.sh FIXTURE_DIR SEED_DIR
set -euo pipefail

fixtures=${1:?usage: make_corpus.sh FIXTURE_DIR SEED_DIR}
seeds=${2:?usage: make_corpus.sh FIXTURE_DIR SEED_DIR}
mkdir -p "$seeds"

# Writes a copy of $1 to $2 with the byte at offset $3 inverted.
flip() {
  local byte
  byte=$(od -An -tu1 -j "$3" -N1 "$1" | tr -d ' ')
  cp "$1" "$2"
  # printf's %b turns the octal escape into the byte itself.
  printf '%b' "\\$(printf '%03o' $((255 - byte)))" |
    dd of="$2" bs=1 seek="$3" count=1 conv=notrunc status=none
}

for file in "$fixtures"/*; do
  [ -f "$file" ] || continue
  name=$(basename "$file")
  # A header of a million tracks costs the demuxer seconds under any
  # allocator that moves each growing block, the sanitizers' included: it
  # would only time out here. Its cost has a test of its own.
  [ "$name" != million_tracks.mkv ] || continue
  size=$(stat -c %s "$file")
  cp "$file" "$seeds/$name"
  for cut in 64 512 4096 $((size / 4)) $((size / 2)) $((size * 9 / 10)); do
    if [ "$cut" -gt 0 ] && [ "$cut" -lt "$size" ]; then
      head -c "$cut" "$file" > "$seeds/$name.cut$cut"
    fi
  done
  # Offsets spread over the first 4 KiB, and a couple in the payload.
  for offset in 0 3 8 17 40 101 333 1000 2500 4000 $((size / 3)) $((size * 2 / 3)); do
    if [ "$offset" -lt "$size" ]; then
      flip "$file" "$seeds/$name.flip$offset" "$offset"
    fi
  done
done
echo "$(find "$seeds" -type f | wc -l) seeds in $seeds"
