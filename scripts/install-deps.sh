#!/usr/bin/env bash
# Installs the Debian 12 packages that a group of jobs needs, skipping those
# already there. Safe to run any number of times.
#
#   scripts/install-deps.sh [build|demo|test|bench|ffmpeg-source]...   (default: test)
#
# build: compiling muxferry; demo: that and the ffmpeg command line that
# makes the demo's sample; test: building and running every test (build
# included); bench: what bench/run.sh runs beside the binary it times;
# ffmpeg-source: building an FFmpeg release from its source tarball, with
# the encoders the test fixtures use (scripts/test-ffmpeg.sh).
set -euo pipefail

build=(
  g++ cmake make pkg-config
  libavformat-dev libavcodec-dev libavutil-dev
  libmimalloc-dev # the tool's allocator (-DMUXFERRY_MIMALLOC=OFF leaves it out)
)
test=(
  "${build[@]}"
  libgtest-dev
  ffmpeg # fixtures are made, and outputs checked, with ffmpeg and ffprobe
  # Readers that do not share the FFmpeg libraries, for the interop tests:
  # gst-discoverer-1.0 and gst-launch-1.0 with GStreamer's own demuxers
  # (and its libav decoders), mkvmerge, mediainfo and tsreport.
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  mkvtoolnix mediainfo tstools
  # The man page check (man, python3) and the .deb (dpkg-shlibdeps is in
  # dpkg-dev, CPack's DEB generator runs file and readelf).
  man-db groff-base python3 dpkg-dev file binutils
  lintian                          # checks the .deb packages as Debian does
  valgrind                         # the memcheck tests
  clang libclang-rt-14-dev llvm-14 # the fuzzing build; llvm-symbolizer for its reports
  shellcheck                       # every shell script of the tree
  strace                           # which files an input opens
  acl                              # setfacl and getfacl: what a replaced file keeps
  time                             # a hostile header's time and memory against the CLI's
)
demo=("${build[@]}" ffmpeg)
# The bench's start-up program is built against the default build's
# libraries: a C compiler, pkg-config and their headers.
bench=(hyperfine mkvtoolnix time valgrind ffmpeg python3
  gcc pkg-config libavformat-dev libavcodec-dev libavutil-dev)
ffmpeg_source=(
  gcc make pkg-config nasm xz-utils zlib1g-dev libbz2-dev liblzma-dev
  libx264-dev libx265-dev libvpx-dev libopus-dev libmp3lame-dev libvorbis-dev libaom-dev
)

[ $# -eq 0 ] && set -- test
packages=()
for group in "$@"; do
  case "$group" in
    build) packages+=("${build[@]}") ;;
    demo) packages+=("${demo[@]}") ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    ffmpeg-source) packages+=("${ffmpeg_source[@]}") ;;
    *)
      echo "install-deps.sh: unknown group $group (build, demo, test, bench or ffmpeg-source)" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
