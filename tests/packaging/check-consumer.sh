#!/usr/bin/env bash
# check-consumer.sh PREFIX WORKDIR VERSION
#
# Builds tests/consumer against the handle layer and the remux library
# installed under PREFIX, once through find_package(muxferry VERSION) and once
# through pkg-config, and checks that both builds list a generated file's
# streams as ffprobe does, remux it into Matroska as the tool would (its
# video and first audio stream, every packet counted, as mkvmerge reads the
# file), and took the libraries from PREFIX, not from elsewhere on the
# machine. CXX, when set, is the compiler used.
set -euo pipefail

prefix=$1 work=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
consumer=$here/../consumer
cxx=${CXX:-c++}
# Consumers see warnings in installed headers; these must compile cleanly.
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Werror)
source "$here/fixture.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
# inside PATH DIR: true when PATH exists and lies under DIR.
inside() {
  local path dir
  path=$(realpath -e "$1" 2>/dev/null) || return 1
  dir=$(realpath -e "$2")
  [[ $path == "$dir"/* ]]
}

mkdir -p "$work"
make_fixture "$work"
expected=$(probe_streams "$work/streams.mp4")

# check_remux PROGRAM: PROGRAM remuxes the fixture into Matroska.
check_remux() {
  local program=$1 out report
  out=$work/remuxed-$(basename "$program").mkv
  rm -f "$out"
  report=$("$program" "$work/streams.mp4" "$out") || fail "$program failed:"$'\n'"$report"
  grep -qx 'Remuxing complete! Processed [0-9]* packets.' <<<"$report" ||
    fail "$program reported"$'\n'"$report"
  local counted written tracks
  counted=$(sed -n 's/^packets: //p' <<<"$report")
  written=$(ffprobe -v error -show_entries packet=stream_index -of csv=p=0 "$out" | wc -l)
  [ "$counted" = "$written" ] || fail "$program counted $counted packets, the file holds $written"
  tracks=$(mkvmerge -J "$out" | python3 -c 'import json, sys
print(" ".join(t["type"] for t in json.load(sys.stdin)["tracks"]))')
  [ "$tracks" = "video audio" ] || fail "mkvmerge reads the tracks \"$tracks\" in $program's file"
}

# find_package
cmake -S "$consumer" -B "$work/cmake-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DMUXFERRY_VERSION="$version" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${warnings[*]}" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "configuring the consumer with find_package(muxferry $version)"; }
found_dir=$(sed -n 's/^muxferry_DIR:PATH=//p' "$work/cmake-build/CMakeCache.txt")
inside "$found_dir" "$prefix" || fail "find_package took muxferry from $found_dir, not from $prefix"
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "building the consumer with find_package"; }
actual=$("$work/cmake-build/list_streams" "$work/streams.mp4")
[ "$actual" = "$expected" ] ||
  fail "find_package build listed"$'\n'"$actual"$'\n'"ffprobe lists"$'\n'"$expected"
check_remux "$work/cmake-build/remux_file"

# pkg-config
pkgconfig_dir=$(dirname "$(find "$prefix" -name muxferry-ffmpeg.pc -print -quit)")
if [ -z "$pkgconfig_dir" ] || [ "$pkgconfig_dir" = . ]; then
  fail "no muxferry-ffmpeg.pc under $prefix"
fi
export PKG_CONFIG_PATH=$pkgconfig_dir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
[ "$(pkg-config --modversion muxferry-ffmpeg)" = "$version" ] ||
  fail "muxferry-ffmpeg.pc has version $(pkg-config --modversion muxferry-ffmpeg), not $version"
includedir=$(pkg-config --variable=includedir muxferry-ffmpeg)
inside "$includedir/ffmpeg/ffmpeg.h" "$prefix" || fail "muxferry-ffmpeg.pc points at $includedir, not at the headers under $prefix"
read -r -a flags <<<"$(pkg-config --cflags --libs muxferry-ffmpeg)"
"$cxx" -std=c++20 "${warnings[@]}" -o "$work/list_streams-pc" "$consumer/list_streams.cpp" "${flags[@]}" ||
  fail "building the consumer with: $cxx -std=c++20 ${flags[*]}"
# Without an rpath, a shared layer is found through the library path.
actual=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir muxferry-ffmpeg)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  "$work/list_streams-pc" "$work/streams.mp4")
[ "$actual" = "$expected" ] ||
  fail "pkg-config build listed"$'\n'"$actual"$'\n'"ffprobe lists"$'\n'"$expected"
read -r -a flags <<<"$(pkg-config --cflags --libs muxferry-remux)"
"$cxx" -std=c++20 "${warnings[@]}" -o "$work/remux_file-pc" "$consumer/remux_file.cpp" "${flags[@]}" ||
  fail "building the remux consumer with: $cxx -std=c++20 ${flags[*]}"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir muxferry-ffmpeg)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  check_remux "$work/remux_file-pc"

echo "find_package and pkg-config builds against $prefix remux the fixture and list its streams as ffprobe does:"
echo "$expected"
