# shellcheck shell=bash
# Sourced by the packaging tests. make_fixture DIR writes DIR/streams.mp4: one
# second of MPEG-4 video (10 fps), two AAC audio streams at different sample
# rates and a text subtitle, so that media types and time bases all differ
# between streams.
make_fixture() {
  local dir=$1
  printf '1\n00:00:00,000 --> 00:00:00,800\nhello\n' >"$dir/subtitle.srt"
  ffmpeg -nostdin -v error -y \
    -f lavfi -i testsrc=size=64x48:rate=10:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 \
    -f lavfi -i sine=frequency=880:sample_rate=22050:duration=1 \
    -i "$dir/subtitle.srt" \
    -map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a aac -c:s mov_text \
    "$dir/streams.mp4"
}

# Prints "index media-type time-base" for each stream of a file, as ffprobe
# sees them; list_streams must print the same.
probe_streams() {
  ffprobe -v error -show_entries stream=index,codec_type,time_base -of csv=p=0 "$1" | tr , ' '
}
