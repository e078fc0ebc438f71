# shellcheck shell=bash
# Sourced by the fixture scripts: the ffmpeg command line they all run, and
# the library's test sources they make media from.

# into DIR: makes DIR and works in it from here on.
into() { mkdir -p "$1" && cd "$1" || exit 1; }

# ff ARGS...: ffmpeg without prompts, banners or chatter, overwriting.
ff() { ffmpeg -nostdin -v error -y "$@"; }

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
