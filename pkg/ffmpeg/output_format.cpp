#include <algorithm>
#include <string>

#include "output_format.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffmpeg {

// ---- Output formats ----

OutputFormat OutputFormatFromC(const AVOutputFormat* ptr) { return OutputFormat{ptr}; }

std::string_view OutputFormat::Name() const {
  return ptr && ptr->name ? std::string_view(ptr->name) : std::string_view();
}

bool OutputFormat::AcceptsCodecTag(ffmpeg::CodecParameters cp) const {
  if (!ptr || !cp.ptr || !ptr->codec_tag || cp.ptr->codec_tag == 0) {
    return true;
  }
  if (av_codec_get_id(ptr->codec_tag, cp.ptr->codec_tag) == cp.ptr->codec_id) {
    return true;
  }
  unsigned int tagForCodec = 0;
  return av_codec_get_tag2(ptr->codec_tag, cp.ptr->codec_id, &tagForCodec) == 0;
}

bool OutputFormat::NeedsConstantFrameRate() const {
  // The library has no flag for this: AVFMT_VARIABLE_FPS is missing from
  // MP4 and others that store any timestamps. AVI is the muxer that stores a
  // rate per stream and fills gaps in it with empty chunks.
  return Name() == "avi";
}

bool OutputFormat::StoresCoverArt() const {
  // The library's writers that handle the disposition: the MP4 writer's
  // modes that write iTunes metadata, and those of audio files that write
  // their own picture tag. Other writers store the picture as any stream.
  static constexpr std::string_view kCoverWriters[] = {"mp3", "flac", "mp4", "ipod",
                                                       "psp", "ismv", "f4v"};
  return std::ranges::find(kCoverWriters, Name()) != std::end(kCoverWriters);
}

bool OutputFormat::AudioOnly() const {
  // Image writers have a picture codec and no audio one.
  if (!ptr || ptr->audio_codec == AV_CODEC_ID_NONE) {
    return false;
  }
  switch (ptr->video_codec) {
    case AV_CODEC_ID_NONE:
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_MJPEG:
      return true;
    default:
      return false;
  }
}

bool OutputFormat::StoresCodecDelay() const {
  // No flag says it either: the Matroska writer (which also writes WebM)
  // stores initial_padding as CodecDelay, which its reader subtracts.
  return Name() == "matroska" || Name() == "webm";
}

bool OutputFormat::ShiftsForCodecDelay() const {
  // From libavformat 60 the writer adds the delay to the stream's block
  // times (and lets them start that much below zero).
  return StoresCodecDelay() && LIBAVFORMAT_VERSION_MAJOR >= 60;
}

bool OutputFormat::AcceptsEqualTimestamps() const {
  return ptr && (ptr->flags & AVFMT_TS_NONSTRICT) != 0;
}

std::optional<OutputFormat> GuessFormat(std::string_view shortName, std::string_view filename) {
  // An empty short name goes in as "", never as null.
  const std::string shortNameC(shortName);
  const std::string filenameC(filename);
  const AVOutputFormat* fmt = av_guess_format(shortNameC.c_str(), filenameC.c_str(), nullptr);
  if (!fmt) {
    return std::nullopt;
  }
  return OutputFormatFromC(fmt);
}

}  // namespace ffmpeg
