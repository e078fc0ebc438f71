#!/usr/bin/env bash
# test-deb.sh BUILD_DIR SOURCE_DIR VERSION
#
# Builds the .deb packages with CPack from a built tree and checks them:
# muxferry holds the tool and libmuxferry-ffmpeg-dev the handle layer's
# development files, each with the copyright file and the changelog; their
# Depends name the packages of the FFmpeg libraries that their contents
# need. Then it checks that they work from fresh roots made with dpkg -x:
# the tool runs from its package alone, and a consumer builds against the
# two packages unpacked together.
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
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
tool_deb=$work/package/muxferry_${version}_$arch.deb
dev_deb=$work/package/libmuxferry-ffmpeg-dev_${version}_$arch.deb
built=$(cd "$work/package" && find . -maxdepth 1 -type f | sed 's|^\./||' | sort | paste -sd' ' -)
expected_built=$(printf '%s\n' "$(basename "$dev_deb")" "$(basename "$tool_deb")" | sort | paste -sd' ' -)
[ "$built" = "$expected_built" ] ||
  { echo "FAIL: cpack made '$built', not '$expected_built'" >&2; exit 1; }
echo "Built $built"

# Files. Every header of the layer's source directory is public; the
# layer's files are under the multiarch library directory.
listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|'; }
tool_files=$(listing "$tool_deb")
dev_files=$(listing "$dev_deb")
expect_file() {  # expect_file LISTING PACKAGE REGEX WHAT
  grep -Eq "^$3\$" <<<"$1" || fail "$2 has no $4 (no file matches $3)"
}
expect_file "$tool_files" muxferry '/usr/bin/muxferry' 'binary'
expect_file "$tool_files" muxferry '/usr/share/man/man1/muxferry\.1\.gz' 'man page'
libdir="/usr/lib/$multiarch"
for header in "$source"/pkg/ffmpeg/*.h; do
  name=$(basename "$header")
  expect_file "$dev_files" libmuxferry-ffmpeg-dev "/usr/include/muxferry/ffmpeg/${name//./\\.}" "header $name"
done
expect_file "$dev_files" libmuxferry-ffmpeg-dev "$libdir/libmuxferry_ffmpeg\.a" 'static library'
for file in muxferryConfig.cmake muxferryConfigVersion.cmake muxferryTargets.cmake; do
  expect_file "$dev_files" libmuxferry-ffmpeg-dev "$libdir/cmake/muxferry/${file//./\\.}" "CMake file $file"
done
expect_file "$dev_files" libmuxferry-ffmpeg-dev "$libdir/pkgconfig/muxferry-ffmpeg\.pc" 'pkg-config file'
expect_file "$dev_files" libmuxferry-ffmpeg-dev '/usr/share/doc/libmuxferry-ffmpeg-dev/library\.md' 'library guide'
for package in muxferry libmuxferry-ffmpeg-dev; do
  files=$tool_files
  [ "$package" = muxferry ] || files=$dev_files
  expect_file "$files" "$package" "/usr/share/doc/$package/copyright" 'copyright file'
  expect_file "$files" "$package" "/usr/share/doc/$package/changelog\.gz" 'changelog'
done
# Each file in one package only: the tool's has no development files, and
# the development package neither the tool nor its man page.
stray=$(grep -E '^/usr/include/|\.(a|pc|cmake)$' <<<"$tool_files" || true)
[ -z "$stray" ] || fail "muxferry holds development files: $stray"
stray=$(grep -E '^/usr/(bin|share/man)/' <<<"$dev_files" || true)
[ -z "$stray" ] || fail "libmuxferry-ffmpeg-dev holds the tool's files: $stray"

# Control fields.
for deb in "$tool_deb" "$dev_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "$(basename "$deb") has Version '$(dpkg-deb -f "$deb" Version)', not $version"
done
# depends_names DEB: the package names in Depends, without versions and
# with alternatives split.
depends_names() {
  dpkg-deb -f "$1" Depends | sed 's/[,|]/\n/g' | sed 's/(.*)//; s/[[:space:]]//g' | sed '/^$/d'
}
tool_depends=$(depends_names "$tool_deb")
dev_depends=$(depends_names "$dev_deb")
echo "muxferry Depends: $(dpkg-deb -f "$tool_deb" Depends)"
echo "libmuxferry-ffmpeg-dev Depends: $(dpkg-deb -f "$dev_deb" Depends)"

tool_root=$work/tool-root root=$work/root
dpkg -x "$tool_deb" "$tool_root"
dpkg -x "$tool_deb" "$root"
dpkg -x "$dev_deb" "$root"
needed=$(readelf -d --wide "$tool_root/usr/bin/muxferry" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
# Each FFmpeg library of the pkg-config modules that the packaged .pc file
# requires: the development package names its runtime package and the
# development package of its headers; the tool's names the runtime package
# when the binary links it.
requires=$(PKG_CONFIG_PATH=$root$libdir/pkgconfig pkg-config --print-requires muxferry-ffmpeg | awk '{ print $1 }')
[ -n "$requires" ] || fail "the packaged muxferry-ffmpeg.pc requires no module"
for module in $requires; do
  module_libdir=$(pkg-config --variable=libdir "$module")
  for flag in $(pkg-config --libs-only-l "$module"); do
    lib=$module_libdir/lib${flag#-l}.so
    real=$(realpath "$lib")
    owner=$(dpkg -S "$real" 2>/dev/null | head -n 1 | cut -d: -f1) || owner=""
    if [ -z "$owner" ]; then
      fail "no Debian package owns $real, so nothing can be checked against Depends"
      continue
    fi
    dev_owner=$(dpkg -S "$lib" 2>/dev/null | head -n 1 | cut -d: -f1)
    grep -qx "$owner" <<<"$dev_depends" ||
      fail "libmuxferry-ffmpeg-dev's Depends lack $owner, which ships $(basename "$real")"
    grep -qx "$dev_owner" <<<"$dev_depends" ||
      fail "libmuxferry-ffmpeg-dev's Depends lack $dev_owner, which ships $module's headers"
    soname=$(readelf -d --wide "$real" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    if grep -qx "$soname" <<<"$needed"; then
      grep -qx "$owner" <<<"$tool_depends" ||
        fail "muxferry's Depends lack $owner, which ships $soname that the binary links"
    fi
  done
done
# The tool's allocator, where it links one: its runtime package too.
if grep -q '^libmimalloc\.so\.' <<<"$needed"; then
  grep -q '^libmimalloc' <<<"$tool_depends" ||
    fail "muxferry's Depends lack mimalloc's package, whose library the binary links"
fi
if grep -q -- '-dev$' <<<"$tool_depends"; then
  fail "muxferry's Depends name development packages"
fi

# Copyright and changelog: the same in both packages. The copyright file
# carries LICENSE and states the license of each FFmpeg library.
for package in muxferry libmuxferry-ffmpeg-dev; do
  doc=$root/usr/share/doc/$package
  cmp -s "$doc/copyright" "$build/package/copyright" || fail "$package's copyright file is not the built one"
  zcat "$doc/changelog.gz" | cmp -s - "$source/cmake/changelog" || fail "$package's changelog is not cmake/changelog"
done
copyright=$root/usr/share/doc/muxferry/copyright
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qx "Copyright: $holder" "$copyright" || fail "the copyright file does not name '$holder'"
while IFS= read -r line; do
  [ -z "$line" ] || grep -qxF " $line" "$copyright" || fail "the copyright file lacks LICENSE's line '$line'"
done < <(sed '1,/^Copyright (c)/d' "$source/LICENSE")
for library in libavformat libavcodec libavutil; do
  grep -Eq "^ $library [0-9.]+: .+" "$copyright" || fail "the copyright file states no license for $library"
done
newest=$(zcat "$root/usr/share/doc/muxferry/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$newest" = "$version" ] || fail "the changelog's newest entry is $newest, not $version"

# The tool from its own package (which holds the layer too when it is
# built shared).
lib_path=$tool_root$libdir
set +e
usage=$(LD_LIBRARY_PATH=$lib_path "$tool_root/usr/bin/muxferry" 2>"$work/usage.err")
status=$?
set -e
expected_usage=$'Usage: muxferry <input> <output>\nExample: muxferry input.mp4 output.flv'
[ "$usage" = "$expected_usage" ] || fail "the unpacked binary printed '$usage' without arguments"
[ "$status" -eq 1 ] || fail "the unpacked binary exited with $status without arguments, not 1"
[ ! -s "$work/usage.err" ] || fail "the unpacked binary wrote to standard error: $(cat "$work/usage.err")"

mkdir -p "$work/remux"
make_fixture "$work/remux"
if LD_LIBRARY_PATH=$lib_path "$tool_root/usr/bin/muxferry" "$work/remux/streams.mp4" "$work/remux/out.mkv" \
  >"$work/remux/log" 2>&1; then
  types=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$work/remux/out.mkv" | paste -sd' ' -)
  [ "$types" = "video audio" ] || fail "the unpacked binary's output has streams '$types', not 'video audio'"
else
  cat "$work/remux/log" >&2
  fail "the unpacked binary failed to remux a generated file"
fi

zcat "$tool_root/usr/share/man/man1/muxferry.1.gz" | cmp -s - "$source/man/muxferry.1" ||
  fail "the packaged man page differs from man/muxferry.1"

# A consumer against both packages.
"$here/check-consumer.sh" "$root/usr" "$work/consumer" "$version" || fail "building against the unpacked packages"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of the packages failed" >&2; exit 1; }
echo "$built have the expected files and Depends, and work from fresh roots"
