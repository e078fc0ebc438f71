#!/usr/bin/env bash
# Measures muxferry against the ffmpeg command line doing the same job, against
# mkvmerge for Matroska outputs, against `cat IN > OUT` (the cost of copying
# the bytes) and against a program that only loads the FFmpeg libraries (what
# start-up alone costs), side by side in one run, then counts callgrind
# instructions per packet for a mid-sized case, split into our own code and
# the libraries'.
#
#   bench/run.sh [--smoke] [--muxferry PATH] [--baseline REF|PATH] [--runs N]
#                [--rss-runs N] [--out DIR] [--cases LIST] [--update-readme]
#                [--no-callgrind]
#
# Installs what it needs through scripts/install-deps.sh (its bench group and,
# unless --muxferry is given, its build group), builds a Release
# muxferry in build-bench/, and makes its inputs once under
# ${MUXFERRY_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/muxferry-bench}.
# Every tool writes into the same output directory, a tmpfs (/dev/shm) when
# there is one. The tools' raw reports go to <cache>/results/<date>/, where
# bench/report.py turns them into the table that is printed; --update-readme
# also writes it into bench/README.md.
#
# --smoke uses tiny inputs and few runs: it proves the script works, in well
# under a minute once the tools are installed. Numbers from it mean nothing.
# --cases runs only the cases named (comma-separated, as the table names
# them). --baseline times another muxferry beside today's on every case, as
# muxferry-baseline, and marks each case where today's takes more than 5%
# longer: a Release build of the git commit REF names (a branch, a tag, a
# hash), made once per commit and kept in <cache>/baseline/COMMIT/, which
# needs the tree's git repository; or the muxferry binary at PATH.
set -euo pipefail

usage() {
  sed -n '2,29s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
smoke=0
muxferry=""
muxferry_glibc=""
libraries=""
baseline=""
baseline_ref=""
baseline_commit=""
cases=""
runs=""
rss_runs=""
out_base=""
update_readme=0
callgrind=1
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --muxferry) muxferry=${2:?--muxferry needs a path}; shift ;;
    --baseline) baseline_ref=${2:?--baseline needs a git ref or a path}; shift ;;
    --cases) cases=${2:?--cases needs a list of cases}; shift ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --rss-runs) rss_runs=${2:?--rss-runs needs a number}; shift ;;
    --out) out_base=${2:?--out needs a directory}; shift ;;
    --update-readme) update_readme=1 ;;
    --no-callgrind) callgrind=0 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [ "$smoke" = 1 ]; then
  runs=${runs:-2}
  rss_runs=${rss_runs:-1}
  warmup=0
else
  runs=${runs:-10}
  rss_runs=${rss_runs:-5}
  warmup=2
fi
# The tiny input measures start-up: its runs are cheap, so it gets more.
tiny_runs=$((runs * 3))

log() { printf '[bench] %s\n' "$*" >&2; }
die() { printf '[bench] error: %s\n' "$*" >&2; exit 1; }

# ---- Tools ----

install_tools() {
  local groups=(bench)
  if [ -z "$muxferry" ]; then
    groups+=(build)
  fi
  bash "$root/scripts/install-deps.sh" "${groups[@]}"
}

build_muxferry() {
  if [ -n "$muxferry" ]; then
    [ -x "$muxferry" ] || die "--muxferry $muxferry is not an executable"
    muxferry=$(cd "$(dirname "$muxferry")" && pwd)/$(basename "$muxferry")
    return
  fi
  log "building muxferry (Release) in build-bench/, and without mimalloc in build-bench-glibc/"
  cmake -S "$root" -B "$root/build-bench" -DMUXFERRY_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" -j "$(nproc)" >/dev/null
  muxferry=$root/build-bench/muxferry
  # The same build with glibc's allocator: what mimalloc's lever is worth.
  cmake -S "$root" -B "$root/build-bench-glibc" -DMUXFERRY_BUILD_TESTS=OFF \
    -DMUXFERRY_MIMALLOC=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench-glibc" -j "$(nproc)" --target muxferry >/dev/null
  muxferry_glibc=$root/build-bench-glibc/muxferry
}

# ---- Start-up alone ----

# build_libraries: a program that loads the libraries the default build
# links (Debian's shared libavformat, libavcodec and libavutil, with all
# they need), runs their constructors and exits, creating an empty file at
# its second argument: what start-up costs any tool on those libraries
# before it does anything. Built once into the cache, as $libraries.
build_libraries() {
  local dir=$cache/libraries
  libraries=$dir/libraries
  mkdir -p "$dir"
  cat >"$dir/libraries.c.new" <<'SOURCE'
#include <stdio.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>

int main(int argc, char** argv) {
  /* One call into each library, so that the linker keeps all three. */
  if (argc < 3 || avformat_version() == 0 || avcodec_version() == 0 || avutil_version() == 0) {
    return 2;
  }
  FILE* out = fopen(argv[2], "w");
  return out != NULL && fclose(out) == 0 ? 0 : 1;
}
SOURCE
  if [ -x "$libraries" ] && cmp -s "$dir/libraries.c.new" "$dir/libraries.c"; then
    rm -f "$dir/libraries.c.new"
    return
  fi
  mv "$dir/libraries.c.new" "$dir/libraries.c"
  # shellcheck disable=SC2046
  cc -O2 -o "$libraries" "$dir/libraries.c" -Wl,--no-as-needed \
    $(pkg-config --cflags --libs libavformat libavcodec libavutil) ||
    die "could not build the start-up program against the FFmpeg libraries"
}

# ---- The baseline ----

# resolve_baseline: what --baseline names. An executable file is the
# baseline itself ($baseline); anything else is a git ref, whose commit goes
# to $baseline_commit. Dies with what is missing when the tree is not in a
# git repository or the ref names no commit. Runs before anything is
# installed or built.
resolve_baseline() {
  if [ -f "$baseline_ref" ] && [ -x "$baseline_ref" ]; then
    baseline=$(cd "$(dirname "$baseline_ref")" && pwd)/$(basename "$baseline_ref")
    return
  fi
  command -v git >/dev/null ||
    die "--baseline $baseline_ref needs git, to build that commit from the repository; git is not installed"
  git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
    die "--baseline $baseline_ref needs git: $root is not in a git repository (no .git), so there is no commit to build; run it from a clone, or give the path of a muxferry binary"
  baseline_commit=$(git -C "$root" rev-parse --verify --quiet "$baseline_ref^{commit}") ||
    die "--baseline $baseline_ref: the repository at $root has no commit of that name, and there is no executable file of that name"
}

# build_baseline: builds muxferry at $baseline_commit (Release, as
# build_muxferry builds today's) unless <cache>/baseline/COMMIT/muxferry is
# there, and sets $baseline to it. The source comes out of the repository
# with git archive, into a directory of its own under the cache, which goes
# once the binary is in place; the binary links nothing from its build tree.
build_baseline() {
  local commit=$baseline_commit dir=$cache/baseline/$baseline_commit
  baseline=$dir/muxferry
  if [ -x "$baseline" ]; then
    log "baseline $baseline_ref: $commit, built before ($baseline)"
    return
  fi
  log "building the baseline $baseline_ref ($commit, Release) in $dir"
  mkdir -p "$dir"
  local work
  work=$(mktemp -d "$dir/.build.XXXXXX")
  git -C "$root" archive --format=tar "$commit" | tar -x -C "$work" ||
    die "git archive of $commit failed"
  if ! cmake -S "$work" -B "$work/build" -DMUXFERRY_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
    >"$work/build.log" 2>&1 ||
    ! cmake --build "$work/build" -j "$(nproc)" --target muxferry >>"$work/build.log" 2>&1; then
    tail -n 20 "$work/build.log" >&2
    die "building $commit failed (the whole log: $work/build.log)"
  fi
  git -C "$root" log -1 --format='%H %cd %s' --date=iso "$commit" >"$dir/commit"
  # Put in place whole: another run may be looking for it.
  cp "$work/build/muxferry" "$dir/.muxferry.$$"
  mv "$dir/.muxferry.$$" "$baseline"
  rm -rf "$work"
}

# ---- Inputs ----

cache=${MUXFERRY_BENCH_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/muxferry-bench}
inputs=$cache/inputs

# cached NAME EXT: whether inputs/NAME.EXT and its packet count are made.
cached() { [ -s "$inputs/$1.$2" ] && [ -s "$inputs/$1.packets" ]; }

# keep_input WORK NAME EXT: counts the packets of WORK/NAME.EXT into
# inputs/NAME.packets, moves the file into inputs/ and removes WORK.
keep_input() {
  local work=$1 name=$2 ext=$3
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
    "$work/$name.$ext" | awk '{ n += $1 } END { print n }' >"$work/$name.packets"
  mv "$work/$name.packets" "$inputs/$name.packets"
  mv "$work/$name.$ext" "$inputs/$name.$ext"
  rm -rf "$work"
}

# work_dir NAME: a new directory under inputs/ to make NAME in, printed.
work_dir() {
  mkdir -p "$inputs"
  mktemp -d "$inputs/.$1.XXXXXX"
}

# make_input NAME SIZE RATE SECONDS VIDEO_BITRATE AUDIO_BITRATE
# Makes inputs/NAME.mp4 (H.264 + AAC from the lavfi test sources) unless it is
# cached. Video and audio are encoded side by side, then put together by
# stream copy; NAME.packets records the packet count.
make_input() {
  local name=$1 size=$2 rate=$3 seconds=$4 vbitrate=$5 abitrate=$6
  if cached "$name" mp4; then
    return
  fi
  log "making input $name ($size, ${rate} fps, ${seconds} s, $vbitrate video, $abitrate audio)"
  local work
  work=$(work_dir "$name")
  local bufsize=$((${vbitrate%[kM]} * 2))${vbitrate: -1}
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v "$vbitrate" -maxrate "$vbitrate" \
    -bufsize "$bufsize" "$work/video.mp4" &
  local video_pid=$!
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:a aac -b:a "$abitrate" "$work/audio.m4a" || { wait "$video_pid" || true; die "audio of $name"; }
  wait "$video_pid" || die "video of $name"
  ffmpeg -nostdin -v error -y -i "$work/video.mp4" -i "$work/audio.m4a" \
    -map 0:v -map 1:a -c copy "$work/$name.mp4"
  keep_input "$work" "$name" mp4
}

# make_lossless_input NAME SIZE RATE SECONDS [FILTER]
# Makes inputs/NAME.mp4, lossless H.264 of the test picture (through FILTER
# when given) with AAC, unless it is cached. Under noise that changes every
# frame (FILTER noise=alls=20:allf=t) it is as large as its raw pictures
# (about 80 MB a second at 1920x1080, 30 fps).
make_lossless_input() {
  local name=$1 size=$2 rate=$3 seconds=$4 filter=${5:+,$5}
  if cached "$name" mp4; then
    return
  fi
  log "making lossless input $name ($size, ${rate} fps, ${seconds} s${filter:+, $5})"
  local work
  work=$(work_dir "$name")
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds$filter" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -c:a aac -b:a 192k \
    "$work/$name.mp4" || die "$name"
  keep_input "$work" "$name" mp4
}

# make_raw_input NAME SIZE RATE SECONDS VIDEO_BITRATE
# Makes inputs/NAME.h264, a raw H.264 stream with B-frames (x264's veryfast
# preset) and no timestamps, as a camera dump holds it, unless it is cached.
make_raw_input() {
  local name=$1 size=$2 rate=$3 seconds=$4 vbitrate=$5
  if cached "$name" h264; then
    return
  fi
  log "making raw input $name ($size, ${rate} fps, ${seconds} s, $vbitrate video)"
  local work
  work=$(work_dir "$name")
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v "$vbitrate" "$work/$name.h264" ||
    die "video of $name"
  keep_input "$work" "$name" h264
}

# make_ts_input NAME FROM
# Makes inputs/NAME.ts, the packets of inputs/FROM.mp4 put into MPEG-TS by
# the ffmpeg command line (stream copy), unless it is cached.
make_ts_input() {
  local name=$1 from=$2
  if cached "$name" ts; then
    return
  fi
  log "making input $name (the packets of $from in MPEG-TS)"
  local work
  work=$(work_dir "$name")
  ffmpeg -nostdin -v error -y -i "$inputs/$from.mp4" -map 0 -c copy "$work/$name.ts" || die "$name"
  keep_input "$work" "$name" ts
}

packets_of() { cat "$inputs/$1.packets"; }

# input_file NAME: the path of the input of that name, MP4, MPEG-TS or raw
# H.264.
input_file() {
  local ext
  for ext in mp4 ts; do
    if [ -s "$inputs/$1.$ext" ]; then
      echo "$inputs/$1.$ext"
      return
    fi
  done
  echo "$inputs/$1.h264"
}

make_inputs() {
  if [ "$smoke" = 1 ]; then
    high=smoke-high huge=smoke-huge lossless=smoke-lossless long=smoke-long
    longts=smoke-long-ts mid=smoke-long tiny=tiny raw=smoke-raw
    make_input smoke-high 640x360 30 2 8M 128k
    make_lossless_input smoke-huge 320x240 30 1 noise=alls=20:allf=t
    make_lossless_input smoke-lossless 160x120 30 2
    make_input smoke-long 160x120 15 20 100k 64k
    make_ts_input smoke-long-ts smoke-long
    make_raw_input smoke-raw 160x120 15 20 100k
  else
    high=high-1080p30-25s huge=huge-1080p30-11s lossless=lossless-360p30-120s long=long-30min
    longts=long-30min-ts mid=mid-5min tiny=tiny raw=raw-5min
    make_input high-1080p30-25s 1920x1080 30 25 40M 192k
    make_lossless_input huge-1080p30-11s 1920x1080 30 11.4 noise=alls=20:allf=t
    make_lossless_input lossless-360p30-120s 640x360 30 120
    make_input long-30min 160x120 15 1800 100k 64k
    make_ts_input long-30min-ts long-30min
    make_input mid-5min 640x360 25 300 1M 128k
    make_raw_input raw-5min 640x360 25 300 1M
    local size
    size=$(stat -c %s "$inputs/$high.mp4")
    [ "$size" -ge 100000000 ] || die "$high.mp4 is only $size bytes; expected 100 MB or more"
    size=$(stat -c %s "$inputs/$huge.mp4")
    [ "$size" -ge 800000000 ] || die "$huge.mp4 is only $size bytes; expected 800 MB or more"
    [ "$(packets_of "$long")" -ge 100000 ] || die "$long.mp4 has fewer than 100,000 packets"
  fi
  make_input tiny 320x240 25 1 500k 64k
}

# ---- Measurements ----

# tool_argv TOOL IN OUT: prints the command of TOOL, one word a line, with the
# output file last ("cat" writes to standard output instead).
tool_argv() {
  local tool=$1 in=$2 out=$3
  case "$tool" in
    muxferry) printf '%s\n' "$muxferry" "$in" "$out" ;;
    muxferry-glibc) printf '%s\n' "$muxferry_glibc" "$in" "$out" ;;
    muxferry-baseline) printf '%s\n' "$baseline" "$in" "$out" ;;
    ffmpeg) printf '%s\n' ffmpeg -nostdin -v error -y -i "$in" -map 0:v -map '0:a:0?' -c copy "$out" ;;
    ffmpeg-crc0)
      printf '%s\n' ffmpeg -nostdin -v error -y -i "$in" -map 0:v -map '0:a:0?' -c copy \
        -write_crc32 0 "$out"
      ;;
    ffmpeg-noparse)
      printf '%s\n' ffmpeg -nostdin -v error -y -fflags +noparse -i "$in" -map 0:v -map '0:a:0?' \
        -c copy "$out"
      ;;
    mkvmerge) printf '%s\n' mkvmerge -q -o "$out" "$in" ;;
    libraries) printf '%s\n' "$libraries" "$in" "$out" ;;
    cat) printf '%s\n' cat "$in" ;;
  esac
}

# run_tool TOOL IN OUT [WRAPPER...]: runs TOOL once, under WRAPPER when given,
# its output discarded alike for every tool (cat's standard output is the
# output file).
run_tool() {
  local tool=$1 in=$2 out=$3 argv=() line
  shift 3
  while IFS= read -r line; do argv+=("$line"); done < <(tool_argv "$tool" "$in" "$out")
  if [ "$tool" = cat ]; then
    "$@" "${argv[@]}" >"$out" 2>/dev/null
  else
    "$@" "${argv[@]}" >/dev/null 2>&1
  fi
}

# shell_command TOOL IN OUT: the command line hyperfine runs, as run_tool
# would run it.
shell_command() {
  local tool=$1 in=$2 out=$3 argv=() line
  while IFS= read -r line; do argv+=("$line"); done < <(tool_argv "$tool" "$in" "$out")
  printf '%q ' "${argv[@]}"
  if [ "$tool" = cat ]; then
    printf '> %q 2>/dev/null' "$out"
  else
    printf '>/dev/null 2>&1'
  fi
}

# bench_case NAME INPUT EXT RUNS [over]: hyperfine's CSV of each round and a
# /usr/bin/time -v report of each RSS round, into the results directory. The
# tools take turns: each round times every tool once (hyperfine --runs 1),
# starting with a different tool each round, so that a slow spell of a shared
# machine falls on all of them alike. The ffmpeg command line writes no
# Matroska file of a raw stream (its packets have no timestamps): it sits
# out that case. With "over", each tool writes over its own previous output
# (a copy of the input before the first round), on a disk: what replacing
# a file costs, its syncs included, which a tmpfs would make free.
bench_case() {
  local name=$1 input=$2 ext=$3 case_runs=$4 over=${5:-}
  if [ -n "$cases" ] && [[ ",$cases," != *",$name,"* ]]; then
    return
  fi
  local in
  in=$(input_file "$input")
  local dir=$out_dir
  if [ -n "$over" ]; then
    dir=$over_dir
  fi
  local tools=(muxferry)
  if [ -n "$muxferry_glibc" ] && [ -z "$over" ]; then
    tools+=(muxferry-glibc)
  fi
  if [ -n "$baseline" ]; then
    tools+=(muxferry-baseline)
  fi
  if [ -n "$over" ]; then
    tools+=(ffmpeg)
  elif [ "$ext" != mkv ] || [ "${in##*.}" != h264 ]; then
    tools+=(ffmpeg)
    # Two of muxferry's levers are library settings that the command line
    # takes too: its time with each, beside its default, is that lever's
    # share of the same library work.
    if [ "$ext" = mkv ]; then
      tools+=(ffmpeg-crc0)
    fi
    if [ "${in##*.}" = mp4 ]; then
      tools+=(ffmpeg-noparse)
    fi
  fi
  if [ "$ext" = mkv ] && [ -z "$over" ] && command -v mkvmerge >/dev/null; then
    tools+=(mkvmerge)
  fi
  if [ -z "$over" ]; then
    tools+=(libraries)
  fi
  tools+=(cat)
  local count=${#tools[@]} tool round i
  log "case $name: ${in##*/} -> .$ext (${tools[*]}; $case_runs rounds)"
  (IFS=$'\t' && echo "$name"$'\t'"$input"$'\t'"${tools[*]}") >>"$results/cases.tsv"
  if [ -n "$over" ]; then
    for tool in "${tools[@]}"; do
      cp "$in" "$dir/$tool.$ext"
    done
  fi
  for ((round = 0; round < warmup; round++)); do
    for tool in "${tools[@]}"; do
      run_tool "$tool" "$in" "$dir/$tool.$ext" || die "$tool failed on $in"
    done
  done
  for ((round = 0; round < case_runs; round++)); do
    # Each tool writes a file of its own that is not there yet: freeing the
    # pages of the previous round's file (close to a gigabyte for the
    # noise input, on a tmpfs) is not part of any tool's work. Over a file,
    # the previous round's output stays, and freeing it is.
    local prepares=() args=()
    for ((i = 0; i < count; i++)); do
      tool=${tools[$(((round + i) % count))]}
      if [ -n "$over" ]; then
        prepares+=(--prepare "sync")
      else
        prepares+=(--prepare "rm -f $(printf '%q' "$dir/$tool.$ext")")
      fi
      args+=(-n "$tool" "$(shell_command "$tool" "$in" "$dir/$tool.$ext")")
    done
    (cd "$dir" && hyperfine --style basic --runs 1 "${prepares[@]}" \
      --export-csv "$results/$name.round-$(printf '%03d' "$round").csv" "${args[@]}") \
      >>"$results/$name.hyperfine.log" 2>&1 ||
      { cat "$results/$name.hyperfine.log" >&2; die "hyperfine failed on case $name"; }
  done
  for ((round = 0; round < rss_runs; round++)); do
    for ((i = 0; i < count; i++)); do
      tool=${tools[$(((round + i) % count))]}
      [ -n "$over" ] || rm -f "$dir/$tool.$ext"
      run_tool "$tool" "$in" "$dir/$tool.$ext" \
        /usr/bin/time -v -o "$results/$name.$tool.time-$round" || die "$tool failed on $in"
    done
  done
  # muxferry's, the baseline's and ffmpeg's outputs must hold the input's
  # streams.
  local want
  want=$(stream_kinds "$in")
  for tool in muxferry muxferry-baseline ffmpeg; do
    [[ " ${tools[*]} " == *" $tool "* ]] || continue
    local streams
    streams=$(stream_kinds "$dir/$tool.$ext")
    [ "$streams" = "$want" ] || die "$tool's output of case $name has streams: $streams"
  done
  for tool in "${tools[@]}"; do
    printf '%s\t%s\n' "$tool" "$(stat -c %s "$dir/$tool.$ext")" >>"$results/$name.sizes.tsv"
  done
  rm -f "$dir"/*."$ext"
}

# stream_kinds FILE: the kinds of stream (audio, video) a file holds, sorted
# on one line.
stream_kinds() {
  ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$1" |
    grep -x -e audio -e video | sort -u | tr '\n' ' '
}

# callgrind_case INPUT EXT [PREFIX]: instruction counts of muxferry and
# (except in smoke mode, to keep it short, and for raw inputs, of which it
# writes no Matroska file) of the ffmpeg command line on one case, into
# files named PREFIX.* (callgrind.* by default).
callgrind_case() {
  local input=$1 ext=$2 prefix=${3:-callgrind}
  local in
  in=$(input_file "$input")
  local tools=(muxferry) tool
  if [ "$smoke" = 0 ] && [ "${in##*.}" = mp4 ]; then
    tools+=(ffmpeg)
  fi
  for tool in "${tools[@]}"; do
    log "callgrind: $tool on ${in##*/} -> .$ext"
    local argv=() line
    while IFS= read -r line; do argv+=("$line"); done < <(tool_argv "$tool" "$in" "$out_dir/$tool.$ext")
    valgrind --tool=callgrind --callgrind-out-file="$results/$prefix.$tool.out" \
      "${argv[@]}" >"$results/$prefix.$tool.stdout" 2>"$results/$prefix.$tool.stderr" ||
      die "$tool failed under callgrind"
  done
  if ! grep -q '^ffmpeg' "$results/settings.tsv"; then
    printf 'ffmpeg\t%s\n' "$(readlink -f "$(command -v ffmpeg)")" >>"$results/settings.tsv"
  fi
  # Where muxferry's instructions go: before main, and in the copy loop's
  # reads and writes (inclusive of the library calls they make).
  callgrind_annotate --inclusive=yes --threshold=100 "$results/$prefix.muxferry.out" \
    >"$results/$prefix.annotate" 2>/dev/null || true
  rm -f "$out_dir"/*."$ext"
}

# ---- Report ----

# header_lines: what the table was measured on and how.
header_lines() {
  local cpu libs
  cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2-)
  libs=$(ffmpeg -hide_banner -version | grep -E '^lib(avformat|avcodec|avutil) ' |
    sed -E 's/^([a-z]+) +([0-9]+\. *[0-9]+\. *[0-9]+).*/\1 \2/; s/\. +/./g' | paste -sd, - | sed 's/,/, /g')
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`$command_line\`."
  echo
  echo "- Machine: $(nproc) cores,${cpu}, $((($(grep '^MemTotal' /proc/meminfo | tr -dc 0-9) + 524288) / 1048576)) GiB RAM, Linux $(uname -r)"
  echo "- FFmpeg libraries (Debian $(dpkg-query -W -f='${Version}' libavformat59 2>/dev/null || echo '?')): $libs"
  echo "- Tools: $(hyperfine --version), $(mkvmerge --version | head -n1 | cut -d' ' -f1-2)," \
    "$(valgrind --version), GNU time $(dpkg-query -W -f='${Version}' time)"
  if [ -n "$baseline_commit" ]; then
    echo "- Baseline (muxferry-baseline): \`$baseline_ref\`, commit" \
      "$(cut -c1-12 <"$cache/baseline/$baseline_commit/commit")" \
      "($(cut -d' ' -f2,3 <"$cache/baseline/$baseline_commit/commit")), built Release by the script;" \
      "muxferry is $muxferry_description"
  elif [ -n "$baseline" ]; then
    echo "- Baseline (muxferry-baseline): the binary $baseline; muxferry is $muxferry_description"
  fi
  echo "- Outputs written to: $out_dir ($(stat -f -c %T "$out_dir")), the same directory for every tool"
  echo "- Outputs over an existing file (the -over cases) written to: $over_dir ($(stat -f -c %T "$over_dir"))"
  echo "- Runs: $warmup untimed warm-up rounds, then $runs timed rounds ($tiny_runs for the tiny input)" \
    "in which every tool runs once under hyperfine, the tools taking turns;" \
    "then $rss_runs rounds under /usr/bin/time -v for peak RSS"
}

update_readme_table() {
  local readme=$root/bench/README.md
  grep -q '^<!-- results:begin -->$' "$readme" || die "bench/README.md has no results markers"
  sed -e '/^<!-- results:begin -->$/,/^<!-- results:end -->$/{//!d}' \
    -e "/^<!-- results:begin -->\$/r $results/results.md" "$readme" >"$readme.new"
  mv "$readme.new" "$readme"
  log "wrote the table into bench/README.md"
}

# ---- Main ----

command_line="bench/run.sh"
[ "$smoke" = 1 ] && command_line+=" --smoke"
[ "$callgrind" = 0 ] && command_line+=" --no-callgrind"
[ -n "$out_base" ] && command_line+=" --out $out_base"
[ -n "$cases" ] && command_line+=" --cases $cases"
[ -n "$baseline_ref" ] && command_line+=" --baseline ${baseline_ref##*/}"
command_line+=" --runs $runs --rss-runs $rss_runs"

if [ -n "$baseline_ref" ]; then
  resolve_baseline
fi
muxferry_description="today's tree"
if [ -n "$muxferry" ]; then
  muxferry_description="the binary given with --muxferry"
elif git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  muxferry_description="the tree at $(git -C "$root" rev-parse --short=12 HEAD)"
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    muxferry_description+=" with changes not committed"
  fi
fi

install_tools
build_muxferry
if [ -n "$baseline_commit" ]; then
  build_baseline
fi
build_libraries
make_inputs

results=$cache/results/$(date -u +%Y%m%d-%H%M%S)
[ "$smoke" = 1 ] && results+=-smoke
mkdir -p "$results"
if [ -z "$out_base" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
    out_base=/dev/shm
  else
    out_base=$cache/out
  fi
fi
mkdir -p "$out_base"
out_dir=$(mktemp -d "$out_base/muxferry-bench.XXXXXX")
# Replacing a file is measured on a disk: on a tmpfs a sync does nothing.
if [ "$(stat -f -c %T "$out_dir")" = tmpfs ]; then
  mkdir -p "$cache/out"
  over_dir=$(mktemp -d "$cache/out/muxferry-bench.XXXXXX")
else
  over_dir=$out_dir
fi
trap 'rm -rf "$out_dir" "$over_dir"' EXIT

log "muxferry: $muxferry; results in $results"
printf 'high\t%s\nhuge\t%s\nlossless\t%s\nlong\t%s\nlongts\t%s\ntiny\t%s\nmid\t%s\nraw\t%s\nours\t%s\n' \
  "$high" "$huge" "$lossless" "$long" "$longts" "$tiny" "$mid" "$raw" \
  "$muxferry" >"$results/settings.tsv"
if [ -n "$baseline_commit" ]; then
  printf 'baseline\t%s %s\n' "$baseline_ref" "${baseline_commit:0:12}" >>"$results/settings.tsv"
elif [ -n "$baseline" ]; then
  printf 'baseline\t%s\n' "$baseline" >>"$results/settings.tsv"
fi
bench_case high-mkv "$high" mkv "$runs"
bench_case high-mp4 "$high" mp4 "$runs"
bench_case huge-mkv "$huge" mkv "$runs"
bench_case huge-mkv-over "$huge" mkv "$runs" over
bench_case huge-mp4 "$huge" mp4 "$runs"
bench_case lossless-mkv "$lossless" mkv "$runs"
bench_case lossless-mp4 "$lossless" mp4 "$runs"
# The packet-heavy input, as MP4 and as MPEG-TS, into every container.
for heavy in long longts; do
  for ext in mkv mp4 flv ts; do
    bench_case "$heavy-$ext" "${!heavy}" "$ext" "$runs"
  done
done
bench_case tiny-mkv "$tiny" mkv "$tiny_runs"
bench_case tiny-mp4 "$tiny" mp4 "$tiny_runs"
bench_case raw-mkv "$raw" mkv "$runs"
bench_case raw-mp4 "$raw" mp4 "$runs"
if [ "$callgrind" = 1 ] && [ -z "$cases" ]; then
  callgrind_case "$mid" mkv
  callgrind_case "$raw" mkv callgrind-raw
fi

header_lines >"$results/header.md"
python3 "$root/bench/report.py" "$results" >"$results/results.md"
cat "$results/results.md"
if [ "$update_readme" = 1 ]; then
  update_readme_table
fi
