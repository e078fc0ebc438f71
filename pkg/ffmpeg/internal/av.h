// What the handle layer's files share at the C boundary: judging the
// library's status, its rationals, an output's I/O and a dictionary's
// values. Includes FFmpeg's headers; not installed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ffmpeg/errors.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/internal/internal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace ffmpeg::internal {

// Judges an int status of the library: negative is a failure of `op`.
inline Error Judge(int result, std::string_view op, std::string_view message) {
  if (result >= 0) {
    return NoError;
  }
  return FFmpegError{result, message, op};
}

inline Rational FromAV(AVRational r) { return Rational{r.num, r.den}; }

inline AVRational ToAV(Rational r) {
  return AVRational{static_cast<int>(r.num), static_cast<int>(r.den)};
}

// Returns false for an output context that should write to an I/O and has
// none to take packets: never opened, closed after a failed header, or
// holding its file back until the header is written (its user data then
// points at what output_io.cpp holds).
inline bool HasOutputIO(const AVFormatContext* ctx) {
  return internal::OutputIOReady(ctx) || !ctx->oformat || (ctx->oformat->flags & AVFMT_NOFILE) != 0;
}

// Returns the stream's extradata, empty where it has none.
inline std::span<const uint8_t> ExtradataOf(const AVCodecParameters& par) {
  return par.extradata != nullptr && par.extradata_size > 0
             ? std::span<const uint8_t>(par.extradata, static_cast<size_t>(par.extradata_size))
             : std::span<const uint8_t>();
}

inline std::optional<std::string> DictValue(const AVDictionary* dict, std::string_view key) {
  const std::string keyC(key);
  const AVDictionaryEntry* entry = av_dict_get(dict, keyC.c_str(), nullptr, 0);
  if (!entry) {
    return std::nullopt;
  }
  return std::string(entry->value);
}

}  // namespace ffmpeg::internal
