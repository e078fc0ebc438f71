// Puts a route's packets on the output timeline and in their output stream.
#pragma once

#include "stage.h"
#include "timeline/timeline.h"

namespace remux {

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
