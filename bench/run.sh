#!/usr/bin/env bash
# Measures muxferry against the ffmpeg command line doing the same job, against
# mkvmerge for Matroska outputs and against `cat IN > OUT` (the cost of copying
# the bytes), side by side in one run, then counts callgrind instructions per
# packet for a mid-sized case, split into our own code and the libraries'.
#
#   bench/run.sh [--smoke] [--muxferry PATH] [--runs N] [--rss-runs N]
#                [--out DIR] [--update-readme] [--no-callgrind]
#
# Installs what it needs (hyperfine, mkvtoolnix, time, valgrind, ffmpeg and,
# unless --muxferry is given, the build tools) when missing, builds a Release
# muxferry in build-bench/, and makes its inputs once under
# ${MUXFERRY_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/muxferry-bench}.
# Every tool writes into the same output directory, a tmpfs (/dev/shm) when
# there is one. Results go to <cache>/results/<date>/ and the table is printed;
# --update-readme also writes it into bench/README.md.
#
# --smoke uses tiny inputs and few runs: it proves the script works, in well
# under a minute once the tools are installed. Numbers from it mean nothing.
set -euo pipefail

usage() {
  sed -n '2,20s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
smoke=0
muxferry=""
runs=""
rss_runs=""
out_base=""
update_readme=0
callgrind=1
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --muxferry) muxferry=${2:?--muxferry needs a path}; shift ;;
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
  local packages=(hyperfine mkvtoolnix time valgrind ffmpeg)
  if [ -z "$muxferry" ]; then
    packages+=(g++ cmake make pkg-config libavformat-dev libavcodec-dev libavutil-dev)
  fi
  local missing=() package
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  log "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

build_muxferry() {
  if [ -n "$muxferry" ]; then
    [ -x "$muxferry" ] || die "--muxferry $muxferry is not an executable"
    muxferry=$(cd "$(dirname "$muxferry")" && pwd)/$(basename "$muxferry")
    return
  fi
  log "building muxferry (Release) in build-bench/"
  cmake -S "$root" -B "$root/build-bench" -DMUXFERRY_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" -j "$(nproc)" >/dev/null
  muxferry=$root/build-bench/muxferry
}

# ---- Inputs ----

cache=${MUXFERRY_BENCH_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/muxferry-bench}
inputs=$cache/inputs

# make_input NAME SIZE RATE SECONDS VIDEO_BITRATE AUDIO_BITRATE
# Makes inputs/NAME.mp4 (H.264 + AAC from the lavfi test sources) unless it is
# cached. Video and audio are encoded side by side, then put together by
# stream copy; NAME.packets records the packet count.
make_input() {
  local name=$1 size=$2 rate=$3 seconds=$4 vbitrate=$5 abitrate=$6
  local file=$inputs/$name.mp4
  if [ -s "$file" ] && [ -s "$inputs/$name.packets" ]; then
    return
  fi
  log "making input $name ($size, ${rate} fps, ${seconds} s, $vbitrate video, $abitrate audio)"
  mkdir -p "$inputs"
  local work
  work=$(mktemp -d "$inputs/.$name.XXXXXX")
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
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
    "$work/$name.mp4" | awk '{ n += $1 } END { print n }' >"$work/$name.packets"
  mv "$work/$name.packets" "$inputs/$name.packets"
  mv "$work/$name.mp4" "$file"
  rm -rf "$work"
}

packets_of() { cat "$inputs/$1.packets"; }

make_inputs() {
  if [ "$smoke" = 1 ]; then
    high=smoke-high long=smoke-long mid=smoke-long tiny=tiny
    make_input smoke-high 640x360 30 2 8M 128k
    make_input smoke-long 160x120 15 20 100k 64k
  else
    high=high-1080p30-25s long=long-30min mid=mid-5min tiny=tiny
    make_input high-1080p30-25s 1920x1080 30 25 40M 192k
    make_input long-30min 160x120 15 1800 100k 64k
    make_input mid-5min 640x360 25 300 1M 128k
    local size
    size=$(stat -c %s "$inputs/$high.mp4")
    [ "$size" -ge 100000000 ] || die "$high.mp4 is only $size bytes; expected 100 MB or more"
    [ "$(packets_of "$long")" -ge 100000 ] || die "$long.mp4 has fewer than 100,000 packets"
  fi
  make_input tiny 320x240 25 1 500k 64k
}

# ---- Measurements ----

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# tool_argv TOOL IN OUT: prints the command of TOOL, one word a line, with the
# output file last ("cat" writes to standard output instead).
tool_argv() {
  local tool=$1 in=$2 out=$3
  case "$tool" in
    muxferry) printf '%s\n' "$muxferry" "$in" "$out" ;;
    ffmpeg) printf '%s\n' ffmpeg -nostdin -v error -y -i "$in" -map 0:v -map '0:a:0?' -c copy "$out" ;;
    mkvmerge) printf '%s\n' mkvmerge -q -o "$out" "$in" ;;
    cat) printf '%s\n' cat "$in" ;;
  esac
}

# shell_command TOOL IN OUT: the command line hyperfine runs, output discarded
# alike for every tool.
shell_command() {
  local tool=$1 in=$2 out=$3 argv=() line
  while IFS= read -r line; do argv+=("$line"); done < <(tool_argv "$tool" "$in" "$out")
  if [ "$tool" = cat ]; then
    printf '%q ' "${argv[@]}"
    printf '> %q 2>/dev/null' "$out"
  else
    printf '%q ' "${argv[@]}"
    printf '>/dev/null 2>&1'
  fi
}

# time_once TOOL IN OUT REPORT: one run under /usr/bin/time -v; appends
# "wall user sys maxrss_kb" to REPORT.
time_once() {
  local tool=$1 in=$2 out=$3 report=$4 argv=() line tv
  while IFS= read -r line; do argv+=("$line"); done < <(tool_argv "$tool" "$in" "$out")
  tv=$(mktemp "$results/.time.XXXXXX")
  if [ "$tool" = cat ]; then
    /usr/bin/time -v -o "$tv" "${argv[@]}" >"$out" 2>/dev/null || die "$tool failed on $in"
  else
    /usr/bin/time -v -o "$tv" "${argv[@]}" >/dev/null 2>&1 || die "$tool failed on $in"
  fi
  awk -F': ' '
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
    /Maximum resident set size/ { rss = $2 }
    END { print wall, user, sys, rss }' "$tv" >>"$report"
  rm -f "$tv"
}

# run_quiet TOOL IN OUT: one untimed run, output discarded as when timed.
run_quiet() {
  local tool=$1 in=$2 out=$3 argv=() line
  while IFS= read -r line; do argv+=("$line"); done < <(tool_argv "$tool" "$in" "$out")
  if [ "$tool" = cat ]; then
    "${argv[@]}" >"$out" 2>/dev/null
  else
    "${argv[@]}" >/dev/null 2>&1
  fi
}

# bench_case NAME INPUT EXT RUNS: wall and CPU time from hyperfine, peak RSS
# from /usr/bin/time -v; appends one line a tool to results.tsv. The tools
# take turns: each round times every tool once (hyperfine --runs 1), starting
# with a different tool each round, so that a slow spell of a shared machine
# falls on all of them alike.
bench_case() {
  local name=$1 input=$2 ext=$3 case_runs=$4
  local in=$inputs/$input.mp4
  local tools=(muxferry ffmpeg)
  if [ "$ext" = mkv ]; then
    tools+=(mkvmerge)
  fi
  tools+=(cat)
  local count=${#tools[@]} tool round i
  log "case $name: $input.mp4 -> .$ext (${tools[*]}; $case_runs rounds)"
  for ((round = 0; round < warmup; round++)); do
    for tool in "${tools[@]}"; do
      run_quiet "$tool" "$in" "$out_dir/$tool.$ext" || die "$tool failed on $in"
    done
  done
  for ((round = 0; round < case_runs; round++)); do
    local args=()
    for ((i = 0; i < count; i++)); do
      tool=${tools[$(((round + i) % count))]}
      args+=(-n "$tool" "$(shell_command "$tool" "$in" "$out_dir/$tool.$ext")")
    done
    (cd "$out_dir" && hyperfine --style basic --runs 1 --export-csv "$results/.round.csv" \
      "${args[@]}") >>"$results/$name.hyperfine.log" 2>&1 ||
      { cat "$results/$name.hyperfine.log" >&2; die "hyperfine failed on case $name"; }
    # CSV columns: command,mean,stddev,median,user,system,min,max.
    awk -F, -v r="$round" 'NR > 1 { printf "%s\t%s\t%s\t%s\t%s\n", r, $1, $4, $5, $6 }' \
      "$results/.round.csv" >>"$results/$name.runs.tsv"
  done
  rm -f "$results/.round.csv"
  for ((round = 0; round < rss_runs; round++)); do
    for ((i = 0; i < count; i++)); do
      tool=${tools[$(((round + i) % count))]}
      time_once "$tool" "$in" "$out_dir/$tool.$ext" "$results/$name.$tool.time"
    done
  done
  # muxferry's and ffmpeg's outputs must hold both streams.
  for tool in muxferry ffmpeg; do
    local streams
    streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$out_dir/$tool.$ext" |
      grep -x -e audio -e video | sort -u | tr '\n' ' ')
    [ "$streams" = "audio video " ] || die "$tool's output of case $name has streams: $streams"
  done
  for tool in "${tools[@]}"; do
    local wall cpu rss size
    wall=$(awk -F'\t' -v t="$tool" '$2 == t { print $3 }' "$results/$name.runs.tsv" | median)
    cpu=$(awk -F'\t' -v t="$tool" '$2 == t { print $4 + $5 }' "$results/$name.runs.tsv" | median)
    rss=$(awk '{ print $4 }' "$results/$name.$tool.time" | median)
    size=$(stat -c %s "$out_dir/$tool.$ext")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$input" "$tool" "$wall" "$cpu" "$rss" "$size" \
      >>"$results/results.tsv"
  done
  rm -f "$out_dir"/*."$ext"
}

# callgrind_split FILE OURS...: prints "total ours_tool ours_layer libraries"
# instruction counts (self cost, event Ir) from a callgrind output file. Code
# in one of the OURS objects counts as ours: functions of namespace ffmpeg as
# the layer, the rest as the tool.
callgrind_split() {
  local file=$1
  shift
  awk -v ours="$(printf '%s\n' "$@")" '
    function name(entry, table,    id, rest) {
      # Compressed names: "(id) name" defines, "(id)" refers back.
      if (match(entry, /^\([0-9]+\)/)) {
        id = substr(entry, 2, RLENGTH - 2)
        rest = substr(entry, RLENGTH + 1)
        sub(/^ /, "", rest)
        if (rest != "") names[table, id] = rest
        return names[table, id]
      }
      return entry
    }
    BEGIN {
      n = split(ours, list, "\n")
      for (i = 1; i <= n; i++) if (list[i] != "") own[list[i]] = 1
      npos = 1
    }
    /^positions:/ { npos = NF - 1; next }
    /^ob=/ { ob = name(substr($0, 4), "ob"); next }
    /^cob=/ { name(substr($0, 5), "ob"); next }
    /^fn=/ { fn = name(substr($0, 4), "fn"); next }
    /^cfn=/ { name(substr($0, 5), "fn"); next }
    /^(fl|fi|fe|cfi|cfl)=/ { next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ {
      if (skip) { skip = 0; next }
      cost = $(npos + 1) + 0
      total += cost
      base = ob; sub(/.*\//, "", base)
      if ((ob in own) || base ~ /^libmuxferry_ffmpeg/) {
        if (fn ~ /^ffmpeg::/) layer += cost; else tool += cost
      } else {
        libs += cost
      }
    }
    END { printf "%.0f %.0f %.0f %.0f\n", total, tool, layer, libs }' "$file"
}

# callgrind_case INPUT EXT: instruction counts of muxferry and (except in
# smoke mode, to keep it short) of the ffmpeg command line on one case.
callgrind_case() {
  local input=$1 ext=$2 in=$inputs/$1.mp4
  local tools=(muxferry) tool
  if [ "$smoke" = 0 ]; then
    tools+=(ffmpeg)
  fi
  for tool in "${tools[@]}"; do
    log "callgrind: $tool on $input.mp4 -> .$ext"
    local argv=() line
    while IFS= read -r line; do argv+=("$line"); done < <(tool_argv "$tool" "$in" "$out_dir/$tool.$ext")
    valgrind --tool=callgrind --callgrind-out-file="$results/callgrind.$tool.out" \
      "${argv[@]}" >"$results/callgrind.$tool.stdout" 2>"$results/callgrind.$tool.stderr" ||
      die "$tool failed under callgrind"
    local binary
    binary=$(command -v "${argv[0]}")
    binary=$(readlink -f "$binary")
    printf '%s %s\n' "$tool" "$(callgrind_split "$results/callgrind.$tool.out" "$binary")" \
      >>"$results/callgrind.txt"
  done
  # Where muxferry's instructions go: before main (loading the shared
  # libraries and running their constructors), and in the copy loop's reads
  # and writes (inclusive of the library calls they make).
  callgrind_annotate --inclusive=yes --threshold=100 "$results/callgrind.muxferry.out" 2>/dev/null |
    awk '
      function count(line) { sub(/^ */, "", line); sub(/ .*/, "", line); gsub(/,/, "", line); return line }
      /PROGRAM TOTALS/ { total = count($0) }
      /:main \[/ { main = count($0) }
      /:ffmpeg::FormatContext::ReadPacket\(/ { reads = count($0) }
      /:ffmpeg::FormatContext::WritePacket\(/ { writes = count($0) }
      END { printf "%.0f %.0f %.0f %.0f\n", total, main, reads, writes }' >"$results/callgrind.phases"
  # The packets muxferry says it copied: the per-packet divisor for both.
  sed -n 's/^Remuxing complete! Processed \([0-9]*\) packets\.$/\1/p' \
    "$results/callgrind.muxferry.stdout" >"$results/callgrind.packets"
  [ -s "$results/callgrind.packets" ] || die "muxferry under callgrind reported no packet count"
  rm -f "$out_dir"/*."$ext"
}

# ---- Report ----

machine_lines() {
  local cpu
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  echo "- Machine: $(nproc) cores, $cpu, $(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM, Linux $(uname -r)"
  echo "- FFmpeg libraries (Debian $(dpkg-query -W -f='${Version}' libavformat59 2>/dev/null || echo '?')):" \
    "$(ffmpeg -hide_banner -version | awk '/^lib(avformat|avcodec|avutil) / {
      version = $0; sub(/^[a-z]+ +/, "", version); sub(/ *\/.*/, "", version); gsub(/ /, "", version)
      printf "%s%s %s", sep, $1, version; sep = ", " }')"
  echo "- Tools: $(hyperfine --version), $(mkvmerge --version | head -n1 | cut -d' ' -f1-2)," \
    "$(valgrind --version), GNU time $(dpkg-query -W -f='${Version}' time)"
  echo "- Outputs written to: $out_dir ($(stat -f -c %T "$out_dir")), the same directory for every tool"
  echo "- Runs: $warmup untimed warm-up rounds, then $runs timed rounds ($tiny_runs for the tiny input)" \
    "in which every tool runs once under hyperfine, the tools taking turns;" \
    "then $rss_runs rounds under /usr/bin/time -v for peak RSS"
}

report() {
  local tsv=$results/results.tsv
  {
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`$command_line\`."
    echo
    machine_lines
    echo
    echo "Medians over the rounds: wall and CPU (user + system) time as hyperfine measured them," \
      "peak RSS as /usr/bin/time -v reported it; the size of the file each tool wrote (cat: the input's)."
    echo
    echo "| case | input | tool | wall | CPU | peak RSS | output |"
    echo "| --- | --- | --- | ---: | ---: | ---: | ---: |"
    awk -F'\t' '{ printf "| %s | %s | %s | %.1f ms | %.1f ms | %.1f MiB | %.1f MB |\n", $1, $2, $3, $4 * 1000, $5 * 1000, $6 / 1024, $7 / 1e6 }' "$tsv"
    echo
    echo "Ratios muxferry / other tool (targets: ≤ 0.80 of ffmpeg in wall and CPU time," \
      "≤ 0.70 of its peak RSS, ≤ 1.00 of mkvmerge, ≤ 3.0 of cat's wall time on the high-bitrate input;" \
      "a missed target is marked **miss**):"
    echo
    echo "| case | wall /ffmpeg | CPU /ffmpeg | RSS /ffmpeg | wall /mkvmerge | CPU /mkvmerge | RSS /mkvmerge | wall /cat | CPU /cat |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
    awk -F'\t' -v high="$high" '
      function cell(r, limit) {
        if (r == "") return "–"
        return sprintf("%.2f%s", r, (limit != "" && r > limit + 1e-9) ? " **miss**" : "")
      }
      function ratio(c, t, k) { return ((c, t) in v) ? v[c, "muxferry", k] / v[c, t, k] : "" }
      {
        if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1; input[$1] = $2 }
        v[$1, $3, 1] = $4; v[$1, $3, 2] = $5; v[$1, $3, 3] = $6
        v[$1, $3] = 1
      }
      END {
        for (i = 1; i <= n; i++) {
          c = order[i]
          printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c,
            cell(ratio(c, "ffmpeg", 1), 0.8), cell(ratio(c, "ffmpeg", 2), 0.8),
            cell(ratio(c, "ffmpeg", 3), 0.7),
            cell(ratio(c, "mkvmerge", 1), 1.0), cell(ratio(c, "mkvmerge", 2), 1.0),
            cell(ratio(c, "mkvmerge", 3), ""),
            cell(ratio(c, "cat", 1), input[c] == high ? 3.0 : ""), cell(ratio(c, "cat", 2), "")
        }
      }' "$tsv"
    if [ -s "$results/callgrind.txt" ]; then
      local packets
      packets=$(cat "$results/callgrind.packets")
      echo
      echo "Instructions (callgrind, Ir, self cost by object) on $mid.mp4 -> .mkv," \
        "$packets packets copied; \"ours\" is the muxferry binary, the tool's code" \
        "and the layer (libmuxferry_ffmpeg, linked in statically):"
      echo
      echo "| program | total | per packet | ours: tool | ours: layer | ours, share | libraries per packet |"
      echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
      awk -v p="$packets" '{
        ours = $3 + $4
        if ($1 == "ffmpeg") { tool = sprintf("%.0f (ffmpeg binary)", $3); layer = "–" }
        else { tool = sprintf("%.0f", $3); layer = sprintf("%.0f", $4) }
        printf "| %s | %.0f | %.0f | %s | %s | %.4f%%%s | %.0f |\n", $1, $2, $2 / p, tool, layer,
          100 * ours / $2, ($1 == "muxferry" && ours >= $2 / 100) ? " **miss**" : "", $5 / p
      }' "$results/callgrind.txt"
      echo
      awk -v p="$packets" '{
        printf "Of muxferry'"'"'s %.0f instructions, %.0f (%.1f%%) come before main (loading the shared" \
          " libraries and running their constructors). Per packet, the copy loop'"'"'s ReadPacket costs" \
          " %.0f and WritePacket %.0f instructions, library calls included.\n",
          $1, $1 - $2, 100 * ($1 - $2) / $1, $3 / p, $4 / p
      }' "$results/callgrind.phases"
    fi
  } >"$results/results.md"
}

update_readme_table() {
  local readme=$root/bench/README.md
  grep -q '^<!-- results:begin -->$' "$readme" || die "bench/README.md has no results markers"
  awk -v table="$results/results.md" '
    /^<!-- results:begin -->$/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /^<!-- results:end -->$/ { skip = 0 }
    !skip { print }' "$readme" >"$readme.new"
  mv "$readme.new" "$readme"
  log "wrote the table into bench/README.md"
}

# ---- Main ----

command_line="bench/run.sh"
[ "$smoke" = 1 ] && command_line+=" --smoke"
[ "$callgrind" = 0 ] && command_line+=" --no-callgrind"
[ -n "$out_base" ] && command_line+=" --out $out_base"
command_line+=" --runs $runs --rss-runs $rss_runs"

install_tools
build_muxferry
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
trap 'rm -rf "$out_dir"' EXIT

log "muxferry: $muxferry; results in $results"
bench_case high-mkv "$high" mkv "$runs"
bench_case high-mp4 "$high" mp4 "$runs"
bench_case long-mkv "$long" mkv "$runs"
bench_case long-flv "$long" flv "$runs"
bench_case long-ts "$long" ts "$runs"
bench_case tiny-mkv "$tiny" mkv "$tiny_runs"
bench_case tiny-mp4 "$tiny" mp4 "$tiny_runs"
if [ "$callgrind" = 1 ]; then
  callgrind_case "$mid" mkv
fi

report
cat "$results/results.md"
if [ "$update_readme" = 1 ]; then
  update_readme_table
fi
