// Unwraps AAC from its LATM framing on the way into a container that stores
// plain AAC.
#pragma once

#include <utility>

#include "ffmpeg/latm.h"
#include "stage.h"

namespace remux {

// Hands on each LATM packet as the AAC frame inside (ffmpeg::LatmUnwrapper),
// with its times. A packet that cannot be unwrapped (damaged, before the
// stream's first configuration, or of another configuration than the
// output's) is dropped after a warning: a decoder could not read it either.
class LatmStage final : public Stage {
 public:
  // `inputIdx` names the stream in warnings.
  LatmStage(ffmpeg::LatmUnwrapper unwrapper, int inputIdx, LogFn log, Stage& next)
      : unwrapper_(std::move(unwrapper)), inputIdx_(inputIdx), log_(std::move(log)), next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override { return next_.Finish(); }

 private:
  ffmpeg::LatmUnwrapper unwrapper_;
  int inputIdx_;
  LogFn log_;
  Stage& next_;
};

}  // namespace remux
