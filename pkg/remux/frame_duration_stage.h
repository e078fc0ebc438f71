// Gives audio packets that come without a duration the one their frame has.
#pragma once

#include <utility>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/parser.h"
#include "stage.h"

namespace remux {

// AVI gives its audio packets no duration, and a writer that times a
// stream by where its last packet ends (Ogg's granule positions, the
// stated length of the file) then ends it at the last packet's start. A
// packet without a duration gets the one its frame has, as the library's
// parser reads it from the frame (FLAC's block size) or the codec's
// constant frame size gives it; one whose frame says nothing, and every
// packet that has a duration, passes as it is.
class FrameDurationStage final : public Stage {
 public:
  // `parser` reads the stream's frames, of `sampleRate` samples a second;
  // the packets' times count in `timeBase`.
  FrameDurationStage(ffmpeg::FrameParser parser, int sampleRate, ffmpeg::Rational timeBase,
                     Stage& next)
      : parser_(std::move(parser)), sampleRate_(sampleRate), timeBase_(timeBase), next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override { return next_.Finish(); }

 private:
  ffmpeg::FrameParser parser_;
  int sampleRate_;
  ffmpeg::Rational timeBase_;
  Stage& next_;
};

}  // namespace remux
