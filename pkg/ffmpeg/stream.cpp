#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "internal/av.h"
#include "stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

// FFmpeg 6.1 (libavformat 60.15, which brought FF_API_AVSTREAM_SIDE_DATA)
// moved stream side data from AVStream into AVCodecParameters.coded_side_data,
// where demuxers put it and muxers read it; the AVStream fields stay,
// deprecated, in 6.1 and 7.x. Before 6.1 it lives in AVStream alone.
#if LIBAVFORMAT_VERSION_MAJOR < 61 && !defined(FF_API_AVSTREAM_SIDE_DATA)
#define MUXFERRY_SIDE_DATA_IN_STREAM 1
#else
#define MUXFERRY_SIDE_DATA_IN_STREAM 0
#endif

namespace ffmpeg {

using internal::DictValue;
using internal::FromAV;
using internal::Judge;
using internal::ToAV;

// ---- Codec parameters and streams ----

CodecParameters CodecParametersFromC(AVCodecParameters* ptr) { return CodecParameters{ptr}; }

CodecType CodecParameters::CodecType() const {
  return ptr ? static_cast<ffmpeg::CodecType>(ptr->codec_type) : CodecTypeVideo;
}

uint32_t CodecParameters::CodecTag() const { return ptr ? ptr->codec_tag : 0; }

void CodecParameters::SetCodecTag(uint32_t tag) {
  if (ptr) {
    ptr->codec_tag = tag;
  }
}

std::string_view CodecParameters::CodecName() const {
  return ptr ? avcodec_get_name(ptr->codec_id) : std::string_view();
}

int CodecParameters::SampleRate() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? ptr->sample_rate : 0;
}

int CodecParameters::Channels() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? ptr->ch_layout.nb_channels : 0;
}

int CodecParameters::FrameSize() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? ptr->frame_size : 0;
}

int CodecParameters::VideoDelay() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_VIDEO ? ptr->video_delay : 0;
}

int CodecParameters::InitialPadding() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? std::max(ptr->initial_padding, 0) : 0;
}

namespace {

// The library's "unknown" ratio is 0/1, and a ratio with a zero or negative
// part means nothing either.
Rational KnownRatio(AVRational r) { return r.num > 0 && r.den > 0 ? FromAV(r) : Rational{}; }

}  // namespace

Rational CodecParameters::SampleAspectRatio() const {
  return ptr ? KnownRatio(ptr->sample_aspect_ratio) : Rational{};
}

int CodecParameters::BlockAlign() const { return ptr ? ptr->block_align : 0; }

void CodecParameters::SetBlockAlign(int bytes) {
  if (ptr) {
    ptr->block_align = bytes;
  }
}

bool CodecParameters::FramesVaryInSize() const {
  if (!ptr) {
    return false;
  }
  // Frames that carry their own sync word and size vary in size too.
  if (FramesSelfDelimited()) {
    return true;
  }
  switch (ptr->codec_id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_FLAC:
      return true;
    default:
      return false;
  }
}

bool CodecParameters::FramesSelfDelimited() const {
  if (!ptr) {
    return false;
  }
  switch (ptr->codec_id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
      return true;
    case AV_CODEC_ID_AAC:
      // Without a decoder configuration, AAC travels as ADTS, whose every
      // frame has its header (MPEG-TS, raw .aac).
      return ptr->extradata_size == 0;
    default:
      return false;
  }
}

Stream StreamFromC(AVStream* ptr) { return Stream{ptr}; }

int Stream::Index() const { return ptr ? ptr->index : -1; }

std::optional<CodecParameters> Stream::CodecParameters() const {
  if (!ptr) {
    return std::nullopt;
  }
  return CodecParametersFromC(ptr->codecpar);
}

Error Stream::SetCodecParameters(std::optional<ffmpeg::CodecParameters> cp) {
  if (!ptr || !cp || !cp->ptr) {
    return ErrInvalidCodec;
  }
  return Judge(avcodec_parameters_copy(ptr->codecpar, cp->ptr), "SetCodecParameters",
               "failed to copy codec parameters");
}

Rational Stream::TimeBase() const { return ptr ? FromAV(ptr->time_base) : Rational{}; }

void Stream::SetTimeBase(Rational r) {
  if (ptr) {
    ptr->time_base = ToAV(r);
  }
}

Rational Stream::AvgFrameRate() const { return ptr ? FromAV(ptr->avg_frame_rate) : Rational{}; }

void Stream::SetAvgFrameRate(Rational r) {
  if (ptr) {
    ptr->avg_frame_rate = ToAV(r);
  }
}

Rational Stream::RFrameRate() const { return ptr ? FromAV(ptr->r_frame_rate) : Rational{}; }

Rational Stream::GuessedFrameRate() const {
  // The library reads the stream alone; its format context argument is
  // unused.
  return ptr ? FromAV(av_guess_frame_rate(nullptr, ptr, nullptr)) : Rational{};
}

void Stream::SetRFrameRate(Rational r) {
  if (ptr) {
    ptr->r_frame_rate = ToAV(r);
  }
}

int64_t Stream::StartTime() const { return ptr ? ptr->start_time : NoTimestamp; }

int64_t Stream::PacketCount() const { return ptr ? ptr->nb_frames : 0; }

int Stream::TimestampBits() const {
  return ptr && ptr->pts_wrap_bits > 0 && ptr->pts_wrap_bits < 64 ? ptr->pts_wrap_bits : 64;
}

static_assert(NoTimestamp == AV_NOPTS_VALUE);

bool Stream::FramesSplitByParser() const {
  if (!ptr) {
    return false;
  }
  // A demuxer that hands out whole frames and only wants their headers read
  // runs the parser with the complete-frames flag; one that splits the data
  // itself runs it without.
  const AVCodecParserContext* parser = av_stream_get_parser(ptr);
  return parser != nullptr && (parser->flags & PARSER_FLAG_COMPLETE_FRAMES) == 0;
}

Rational Stream::SampleAspectRatio() const {
  if (!ptr) {
    return Rational{};
  }
  const Rational stated = KnownRatio(ptr->sample_aspect_ratio);
  if (stated.num > 0) {
    return stated;
  }
  return ptr->codecpar ? KnownRatio(ptr->codecpar->sample_aspect_ratio) : Rational{};
}

void Stream::SetSampleAspectRatio(Rational r) {
  if (!ptr) {
    return;
  }
  const AVRational ratio =
      r.num > 0 && r.den > 0 && r.num <= INT_MAX && r.den <= INT_MAX ? ToAV(r) : AVRational{0, 1};
  ptr->sample_aspect_ratio = ratio;
  if (ptr->codecpar) {
    ptr->codecpar->sample_aspect_ratio = ratio;
  }
}

// ---- Metadata, side data and dispositions ----

static_assert(DispositionDefault == AV_DISPOSITION_DEFAULT);
static_assert(DispositionForced == AV_DISPOSITION_FORCED);
static_assert(DispositionAttachedPic == AV_DISPOSITION_ATTACHED_PIC);

std::optional<std::string> Stream::Metadata(std::string_view key) const {
  if (!ptr) {
    return std::nullopt;
  }
  return DictValue(ptr->metadata, key);
}

Error Stream::CopyMetadataFrom(Stream from) {
  if (!ptr) {
    return ErrInvalidOutput;
  }
  if (!from.ptr) {
    return ErrInvalidInput;
  }
  if (from.ptr == ptr) {
    return NoError;
  }
  return Judge(av_dict_copy(&ptr->metadata, from.ptr->metadata, 0), "CopyMetadataFrom",
               "failed to copy stream metadata");
}

Error Stream::CopySideDataFrom(Stream from) {
  if (!ptr) {
    return ErrInvalidOutput;
  }
  if (!from.ptr) {
    return ErrInvalidInput;
  }
#if MUXFERRY_SIDE_DATA_IN_STREAM
  // Copying onto itself would free each entry while reading it.
  if (from.ptr == ptr) {
    return NoError;
  }
  for (int i = 0; i < from.ptr->nb_side_data; ++i) {
    const AVPacketSideData& entry = from.ptr->side_data[i];
    // Replaces an entry of the same type, so a second copy adds nothing.
    uint8_t* data = av_stream_new_side_data(ptr, entry.type, entry.size);
    if (!data) {
      return FFmpegError{AVERROR(ENOMEM), "failed to copy side data", "CopySideDataFrom"};
    }
    std::memcpy(data, entry.data, entry.size);
  }
#endif
  // Otherwise (FFmpeg 6.1, 7 and later) the side data is in the codec
  // parameters, and avcodec_parameters_copy in SetCodecParameters has
  // copied it with them.
  return NoError;
}

int Stream::Disposition() const { return ptr ? ptr->disposition : 0; }

std::span<const uint8_t> Stream::AttachedPicture() const {
  if (!ptr || (ptr->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 ||
      ptr->attached_pic.data == nullptr || ptr->attached_pic.size <= 0) {
    return {};
  }
  return {ptr->attached_pic.data, static_cast<size_t>(ptr->attached_pic.size)};
}

void Stream::SetDisposition(int disposition) {
  if (ptr) {
    ptr->disposition = disposition;
  }
}

}  // namespace ffmpeg
