#!/usr/bin/env bash
# test-deb.sh BUILD_DIR SOURCE_DIR VERSION
#
# Builds the .deb with CPack from a built tree and checks it: its files, its
# control fields (Depends must name the runtime packages of the FFmpeg
# libraries the binary links), and that it works from a fresh root made with
# dpkg -x: the tool runs and a consumer builds against its development files.
set -euo pipefail

build=$1 source=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/muxferry-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/fixture.sh"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
  { echo "FAIL: cpack made ${#debs[@]} packages: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "Built $(basename "$deb")"

# Files. Every header of the layer's source directory is public.
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
expect_file() {  # expect_file REGEX WHAT
  grep -Eq "^$1\$" <<<"$listing" || fail "the package has no $2 (no path matches $1)"
}
expect_file '/usr/bin/muxferry' 'binary'
expect_file '/usr/share/man/man1/muxferry\.1\.gz' 'man page'
for header in "$source"/pkg/ffmpeg/*.h; do
  expect_file "/usr/include/muxferry/ffmpeg/$(basename "$header" | sed 's/\./\\./g')" "header $(basename "$header")"
done
libdir='/usr/lib(/[a-z0-9_]+-linux-[a-z0-9_]+)?'
expect_file "$libdir/libmuxferry_ffmpeg\.(a|so)" 'library'
for file in muxferryConfig.cmake muxferryConfigVersion.cmake muxferryTargets.cmake; do
  expect_file "$libdir/cmake/muxferry/${file//./\\.}" "CMake file $file"
done
expect_file "$libdir/pkgconfig/muxferry-ffmpeg\.pc" 'pkg-config file'

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = muxferry ] || fail "Package is '$(dpkg-deb -f "$deb" Package)'"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is '$(dpkg-deb -f "$deb" Version)', not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names in Depends, without versions and with alternatives split.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/[[:space:]]//g' | sed '/^$/d')
# Every FFmpeg library of the pkg-config modules that the packaged .pc file
# requires must come with its runtime package.
root=$work/root
dpkg -x "$deb" "$root"
requires=$(PKG_CONFIG_PATH=$(dirname "$(find "$root" -name muxferry-ffmpeg.pc -print -quit)") \
  pkg-config --print-requires muxferry-ffmpeg | awk '{ print $1 }')
[ -n "$requires" ] || fail "the packaged muxferry-ffmpeg.pc requires no module"
for module in $requires; do
  module_libdir=$(pkg-config --variable=libdir "$module")
  for flag in $(pkg-config --libs-only-l "$module"); do
    lib=$module_libdir/lib${flag#-l}.so
    owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] ||
      { fail "no Debian package owns $lib, so nothing can be checked against Depends"; continue; }
    grep -qx "$owner" <<<"$depends_names" || fail "Depends lacks $owner, which ships $(basename "$(realpath "$lib")")"
  done
done
if grep -q -- '-dev$' <<<"$depends_names"; then
  fail "Depends names development packages"
fi

# A fresh root.
lib_path=$(find "$root/usr/lib" -type d | paste -sd: -)
set +e
usage=$(LD_LIBRARY_PATH=$lib_path "$root/usr/bin/muxferry" 2>"$work/usage.err")
status=$?
set -e
expected_usage=$'Usage: muxferry <input> <output>\nExample: muxferry input.mp4 output.flv'
[ "$usage" = "$expected_usage" ] || fail "the unpacked binary printed '$usage' without arguments"
[ "$status" -eq 1 ] || fail "the unpacked binary exited with $status without arguments, not 1"
[ ! -s "$work/usage.err" ] || fail "the unpacked binary wrote to standard error: $(cat "$work/usage.err")"

mkdir -p "$work/remux"
make_fixture "$work/remux"
if LD_LIBRARY_PATH=$lib_path "$root/usr/bin/muxferry" "$work/remux/streams.mp4" "$work/remux/out.mkv" \
  >"$work/remux/log" 2>&1; then
  types=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$work/remux/out.mkv" | paste -sd' ' -)
  [ "$types" = "video audio" ] || fail "the unpacked binary's output has streams '$types', not 'video audio'"
else
  cat "$work/remux/log" >&2
  fail "the unpacked binary failed to remux a generated file"
fi

zcat "$root/usr/share/man/man1/muxferry.1.gz" | cmp -s - "$source/man/muxferry.1" ||
  fail "the packaged man page differs from man/muxferry.1"

"$here/check-consumer.sh" "$root/usr" "$work/consumer" "$version" || fail "building against the unpacked package"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of $(basename "$deb") failed" >&2; exit 1; }
echo "$(basename "$deb") has the expected files and Depends, and works from a fresh root"
