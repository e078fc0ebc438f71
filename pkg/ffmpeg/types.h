// The layer's plain values: rationals, media types, timestamps, stream
// dispositions, the interrupt callback, and a handle with its error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace ffmpeg {

class Packet;  // packet.h

// Called by the library while it waits on a context's I/O; a non-zero result
// abandons the wait.
using InterruptCallback = int (*)(void* opaque);

// The library's media type of a stream (AVMEDIA_TYPE_*).
using CodecType = int64_t;
inline constexpr CodecType CodecTypeVideo = 0;
inline constexpr CodecType CodecTypeAudio = 1;
inline constexpr CodecType CodecTypeSubtitle = 3;

// An unset timestamp (AV_NOPTS_VALUE).
inline constexpr int64_t NoTimestamp = INT64_MIN;

// Some of the library's stream disposition bits (AV_DISPOSITION_*); a
// stream's disposition is any combination of them and of the others.
inline constexpr int DispositionDefault = 1 << 0;
inline constexpr int DispositionForced = 1 << 6;
// Cover art: a video stream whose one picture is a packet of the stream.
inline constexpr int DispositionAttachedPic = 1 << 10;

// A time base or frame rate, num/den; 0/0 means unknown.
struct Rational {
  int64_t num = 0;
  int64_t den = 0;

  friend constexpr bool operator==(const Rational&, const Rational&) = default;
};

// A handle together with the error of the call that made it; on error the
// handle is empty. Meant for structured bindings: `auto [ofc, err] = ...`.
// The caller owns what `value` owns.
template <typename T>
struct [[nodiscard]] Result {
  T value;
  Error err;
};

}  // namespace ffmpeg
