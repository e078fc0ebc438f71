// The end of every route: the output's muxer.
#pragma once

#include <utility>

#include "ffmpeg/ffmpeg.h"
#include "stage.h"

namespace remux {

// Writes each packet to the output, in the output stream and time base it
// already carries. One sink serves every route of an output. A packet the
// muxer refuses is lost, after a warning; the copy goes on.
class MuxerSink final : public Stage {
 public:
  MuxerSink(ffmpeg::OutputFormatContext& ofc, LogFn log) : ofc_(ofc), log_(std::move(log)) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  // Nothing is held: the output's trailer is written by its owner.
  [[nodiscard]] Flow Finish() override { return Flow{}; }

 private:
  ffmpeg::OutputFormatContext& ofc_;
  LogFn log_;
};

}  // namespace remux
