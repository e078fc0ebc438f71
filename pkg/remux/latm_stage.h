// Unwraps AAC from its LATM framing on the way into a container that stores
// plain AAC.
#pragma once

#include <functional>
#include <utility>

#include "ffmpeg/latm.h"
#include "stage.h"

namespace remux {

// Called once when the stream's AAC configuration changes, at the first
// packet of the new one.
using ConfigurationChangeFn = std::function<void()>;

// Hands on each LATM packet as the AAC frame inside (ffmpeg::LatmUnwrapper),
// with its times. A packet that cannot be unwrapped (damaged, or before the
// stream's first configuration) is dropped after a warning: a decoder could
// not read it either. Once a packet carries another configuration than the
// output's, which a stream of plain AAC states once for all its frames, no
// frame after it is the output's: that packet and every later one are
// dropped, and `changed` is told.
class LatmStage final : public Stage {
 public:
  // `inputIdx` names the stream in warnings.
  LatmStage(ffmpeg::LatmUnwrapper unwrapper, int inputIdx, LogFn log, ConfigurationChangeFn changed,
            Stage& next)
      : unwrapper_(std::move(unwrapper)),
        inputIdx_(inputIdx),
        log_(std::move(log)),
        changed_(std::move(changed)),
        next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override { return next_.Finish(); }

 private:
  ffmpeg::LatmUnwrapper unwrapper_;
  int inputIdx_;
  LogFn log_;
  ConfigurationChangeFn changed_;
  bool configurationChanged_ = false;
  Stage& next_;
};

}  // namespace remux
