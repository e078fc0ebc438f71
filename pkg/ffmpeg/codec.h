// Codec descriptions. Only the record itself is used so far: AddStream takes
// one as an optional hint.
#pragma once

struct AVCodec;

namespace ffmpeg {

// A non-owning view of one of the library's codec descriptions, which live
// for the whole process.
struct Codec {
  const AVCodec* ptr = nullptr;
};

// Wraps a library codec description without testing it; the view owns
// nothing.
[[nodiscard]] Codec CodecFromC(const AVCodec* ptr);

}  // namespace ffmpeg
