// Puts a route's packets on the output timeline and in their output stream.
#pragma once

#include "ffmpeg/ffmpeg.h"
#include "stage.h"
#include "timeline/timeline.h"

namespace remux {

[[nodiscard]] inline timeline::Rational ToTimeline(ffmpeg::Rational r) {
  return timeline::Rational{r.num, r.den};
}

// Returns what the timeline needs to know about a copied stream.
// `inTimeBase` is that of the packets that reach the timeline (a filter's
// where the stream has one).
[[nodiscard]] timeline::StreamClock ClockOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                                            ffmpeg::Rational inTimeBase);

// Moves each packet's times onto the output timeline, in the time base of
// its output stream, and gives it that stream's index. The timeline is
// shared by every route of the output: it holds their common start and the
// segments of joined recordings. A packet the timeline drops (video before
// its stream's first keyframe, which cannot be decoded) goes no further.
class TimelineStage final : public Stage {
 public:
  TimelineStage(timeline::Timeline& tl, int outStream, Stage& next)
      : tl_(tl), outStream_(outStream), next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override { return next_.Finish(); }

 private:
  timeline::Timeline& tl_;
  int outStream_;
  Stage& next_;
};

}  // namespace remux
