#!/usr/bin/env bash
# Builds muxferry against an FFmpeg release built from its source tarball,
# and runs the whole suite with that release's ffmpeg and ffprobe first on
# PATH, so that the reference command line is the same series as the
# libraries under test.
#
#   scripts/test-ffmpeg.sh [--static] SERIES [CTEST ARGUMENTS...]
#   scripts/test-ffmpeg.sh --prefix SERIES
#
# SERIES names a tarball ffmpeg-SERIES.tar.xz (6.1.2, 7.1) in
# $MUXFERRY_FFMPEG_SOURCES, by default ../shared/ffmpeg beside the clone,
# whose SHA-256 must match that directory's SHA256SUMS. The release is built
# once, with its programs, into
#   ${MUXFERRY_FFMPEG_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/muxferry-ffmpeg}/SERIES-KEY
# where KEY hashes the tarball and the configure line: a changed tarball or
# configure line builds anew, an unchanged one is reused. muxferry is built
# in build-ffmpeg-SERIES/. Tests that can only apply to Debian's own FFmpeg
# packages (label debian-ffmpeg) are skipped, and said to be.
#
# --static builds muxferry self-contained instead: against the release's
# libraries alone, built static and without what the tool never uses
# (programs, encoders, filters, devices, other libraries), in
# build-ffmpeg-SERIES-static/, cached as SERIES-static-KEY; the release with
# its programs is still built, for the reference command line.
# --prefix only builds (or finds) the release and prints its prefix.
# JOBS sets the parallel jobs of make and ctest (default: the CPUs, at most 6).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { sed -n '7,8s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; }

prefix_only=0
static=0
if [ "${1:-}" = --prefix ]; then
  prefix_only=1
  shift
elif [ "${1:-}" = --static ]; then
  static=1
  shift
fi
if [ $# -lt 1 ] || [[ "$1" == -* ]]; then
  usage
  exit 2
fi
series=$1
shift
if [ "$prefix_only" = 1 ] && [ $# -gt 0 ]; then
  usage
  exit 2
fi

cpus=$(nproc)
jobs=${JOBS:-$((cpus < 6 ? cpus : 6))}
sources=${MUXFERRY_FFMPEG_SOURCES:-$root/../shared/ffmpeg}
cache=${MUXFERRY_FFMPEG_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/muxferry-ffmpeg}
tarball=$sources/ffmpeg-$series.tar.xz
sums=$sources/SHA256SUMS

say() { echo "test-ffmpeg.sh: $*" >&2; }
die() {
  say "$*"
  exit 1
}

if [ ! -f "$tarball" ]; then
  available=$(find "$sources" -maxdepth 1 -name 'ffmpeg-*.tar.xz' -printf '%f\n' 2>/dev/null |
    sed 's/^ffmpeg-//; s/\.tar\.xz$//' | sort | paste -sd' ' -) || true
  die "no ffmpeg-$series.tar.xz in $sources (series there: ${available:-none}; set MUXFERRY_FFMPEG_SOURCES to another directory)"
fi
[ -f "$sums" ] || die "no SHA256SUMS beside $tarball"
expected=$(awk -v name="ffmpeg-$series.tar.xz" '$2 == name || $2 == "*" name { print $1 }' "$sums")
[ -n "$expected" ] || die "$sums lists no ffmpeg-$series.tar.xz"
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
[ "$actual" = "$expected" ] ||
  die "$tarball has SHA-256 $actual, but $sums says $expected: not building from it"

bash "$root/scripts/install-deps.sh" test ffmpeg-source

# The libraries as a distribution builds them, every codec, format, parser,
# bitstream filter and filter included (probing and stream copy depend on
# them, the command line picks its default encoders from them, and the
# fixtures make their media with them), with the encoders the fixtures use.
# Left out: documentation, debug information, post-processing, every device
# but the lavfi input (the fixtures' test sources), and whatever configure
# would pick up from the machine, so that the build is the same everywhere.
configure=(
  --enable-shared --disable-static --disable-doc --disable-debug --enable-gpl
  --disable-autodetect --enable-zlib --enable-bzlib --enable-lzma --enable-iconv
  --disable-postproc --disable-indevs --enable-indev=lavfi --disable-outdevs
  --enable-libx264 --enable-libx265 --enable-libvpx --enable-libopus --enable-libmp3lame
  --enable-libvorbis --enable-libaom
)
# build_release NAME INSTALL-TARGETS CONFIGURE...: builds the release with
# that configure line into $cache/NAME-KEY (KEY hashes the tarball and the
# line), or reuses the build there, and sets `prefix` to it.
build_release() {
  local name=$1 targets=$2
  shift 2
  local key
  key=$(printf '%s\n' "$actual" "$@" | sha256sum | cut -c1-16)
  prefix=$cache/$name-$key
  mkdir -p "$cache"
  exec 9>"$cache/.lock-$name"
  flock 9
  if [ -f "$prefix/.complete" ]; then
    say "FFmpeg $name: reusing $prefix"
    touch "$prefix/.complete"
  else
    say "FFmpeg $name: building into $prefix"
    local started=$SECONDS
    rm -rf "$prefix"
    work=$(mktemp -d "$cache/.build-$name.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    tar -xJf "$tarball" -C "$work" --strip-components=1
    local log=$work/build.log
    if ! (cd "$work" && ./configure --prefix="$prefix" "$@") >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      die "configuring FFmpeg $name failed (the end of its log is above)"
    fi
    # configure only warns about a name it does not know.
    if grep -i 'did not match anything' "$log" >&2; then
      die "FFmpeg $name does not know every component the configure line names"
    fi
    # The tarballs come without doc/examples/, which a plain `make install`
    # wants to install: the libraries, their headers and pkg-config files,
    # and the programs are installed by name.
    # shellcheck disable=SC2086 # the targets are words
    if ! (cd "$work" && make -j"$jobs" && make $targets) >>"$log" 2>&1; then
      tail -n 40 "$log" >&2
      rm -rf "$prefix"
      die "building FFmpeg $name failed (the end of its log is above)"
    fi
    rm -rf "$work"
    trap - EXIT
    printf '%s\n' "$actual" "$@" >"$prefix/.complete"
    say "FFmpeg $name: built in $((SECONDS - started)) s"
  fi
  # Builds of this name from another tarball or configure line stay while
  # some checkout uses them (the cache is shared by every clone of the
  # user's); those unused for 30 days go, and unfinished ones.
  local old
  for old in "$cache/$name"-*; do
    if [ "$old" != "$prefix" ] && [ -d "$old" ] && [[ "$old" != "$cache/$name-static-"* ]] &&
      { [ ! -f "$old/.complete" ] || [ -n "$(find "$old/.complete" -mtime +30)" ]; }; then
      rm -rf "$old"
    fi
  done
  flock -u 9
}

build_release "$series" "install-libs install-headers install-progs" "${configure[@]}"

if [ "$prefix_only" = 1 ]; then
  echo "$prefix"
  exit 0
fi

# libavcodec finds libswresample through the library path only (the run
# path of a program reaches the libraries it links, not theirs); configuring
# muxferry already runs a program linked with FFmpeg.
export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export PATH=$prefix/bin:$PATH
build=$root/build-ffmpeg-$series
cmake_options=()
if [ "$static" = 1 ]; then
  # Every demuxer, muxer, parser, bitstream filter, decoder and protocol of
  # the release (opening an input decodes a frame or more of its streams),
  # with the compression libraries Matroska's compressed tracks use; no
  # encoder, filter, device, hardware or other library.
  static_configure=(
    --enable-static --disable-shared --enable-pic --disable-programs --disable-doc
    --disable-debug --disable-autodetect --enable-zlib --enable-bzlib --enable-lzma
    --enable-iconv --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
    --disable-encoders --disable-hwaccels
  )
  build_release "$series-static" "install-libs install-headers" "${static_configure[@]}"
  build+=-static
  cmake_options+=(-DMUXFERRY_FFMPEG_STATIC=ON -DMUXFERRY_INSTALL=OFF)
fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
# CMake keeps the FFmpeg it found; a build tree made against another prefix
# is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$build/ffmpeg-prefix" 2>/dev/null)" != "$prefix" ]; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -DMUXFERRY_BUILD_TESTS=ON "${cmake_options[@]}" >/dev/null
echo "$prefix" >"$build/ffmpeg-prefix"
cmake --build "$build" -j "$jobs"

want=$(pkg-config --modversion libavformat)
got=$(ffmpeg -hide_banner -version | sed -n 's/^libavformat *\([0-9]*\)\. *\([0-9]*\)\. *\([0-9]*\).*/\1.\2.\3/p')
[ "$got" = "$want" ] || die "ffmpeg on PATH has libavformat $got, the prefix $want"
# Every FFmpeg library the tool loads comes from the prefix; the
# self-contained build loads none.
stray=$(ldd "$build/muxferry" |
  awk -v dir="$prefix/lib/" -v static="$static" \
    '/lib(av|sw)[a-z]*\.so/ && (static == 1 || index($3, dir) != 1) { print $1 " => " $3 }')
[ -z "$stray" ] || die "muxferry loads FFmpeg libraries from outside $prefix: $stray"

skipped=$(ctest --test-dir "$build" -N -L debian-ffmpeg | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd' ' -)
if [ -n "$skipped" ]; then
  say "skipped, they check against Debian's FFmpeg packages: $skipped"
fi
say "FFmpeg $series ($(ffmpeg -hide_banner -version | head -n 1)): running the suite"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE debian-ffmpeg "$@"
