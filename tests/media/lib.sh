# shellcheck shell=bash
# Sourced by the fixture scripts: the ffmpeg command line they all run, and
# the library's test sources they make media from.

# into DIR: makes DIR and works in it from here on.
into() { mkdir -p "$1" && cd "$1" || exit 1; }

# Encoders size their threads from the CPUs they may use, and another
# thread count writes other bytes (x264's frame threads, the slices of the
# library's own MPEG encoders), so every encoder run here gets one CPU: a
# fixture is then the same file on 1, 2, 4 or 15 cores. The CPU is one of
# those this process may use, picked by process id, so that fixture scripts
# running side by side do not all share one. x265 counts the machine's CPUs
# rather than those it may use: its runs fix their threads in x265_params.
fixture_cpus() {
  local list ranges range
  list=$(taskset -cp $$) || return 1
  IFS=, read -ra ranges <<<"${list##*: }"
  for range in "${ranges[@]}"; do
    if [[ $range == *-* ]]; then
      seq "${range%-*}" "${range#*-}"
    else
      echo "$range"
    fi
  done
}
mapfile -t allowed_cpus < <(fixture_cpus)
fixture_cpu=${allowed_cpus[$(($$ % ${#allowed_cpus[@]}))]}

# on_one_cpu COMMAND...: runs COMMAND on the one CPU of this script.
on_one_cpu() { taskset -c "$fixture_cpu" "$@"; }

# ff ARGS... OUTPUT: ffmpeg without prompts, banners or chatter, overwriting,
# on one CPU. The Matroska and Ogg writers draw their UIDs and serial numbers
# at random unless told to be bit-exact, which they are here for the output
# named last.
ff() {
  local output=${!#}
  local args=("${@:1:$#-1}")
  case $output in
    *.mkv | *.mka | *.webm | *.ogg | *.opus) args+=(-fflags +bitexact) ;;
  esac
  on_one_cpu ffmpeg -nostdin -v error -y "${args[@]}" "$output"
}

# x265's parameters for a quiet encoder with one frame thread and one worker.
# shellcheck disable=SC2034 # used by the scripts that source this file
x265_params=log-level=error:pools=1:frame-threads=1

# video SECONDS [SIZE] [RATE]: the moving test picture, for `-f lavfi -i`.
video() { printf 'testsrc2=size=%s:rate=%s:duration=%s' "${2:-96x64}" "${3:-25}" "$1"; }

# tone SECONDS [FREQUENCY] [SAMPLE_RATE]: a sine, 440 Hz at 44.1 kHz unless
# told otherwise, for `-f lavfi -i`.
tone() { printf 'sine=frequency=%s:sample_rate=%s:duration=%s' "${2:-440}" "${3:-44100}" "$1"; }

# fetch_deb PACKAGE: downloads the package's .deb from the machine's apt
# sources into the working directory; fails quietly, and at once when the
# network is off, when apt cannot fetch it.
fetch_deb() {
  apt-get download -qq -o Acquire::Retries=0 -o Acquire::http::Timeout=20 "$1" >/dev/null 2>&1
}

# Small, quick H.264 with a keyframe every second.
# shellcheck disable=SC2034 # used by the scripts that source this file
h264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25)
