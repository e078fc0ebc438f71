// The end of every route: the output's muxer.
#pragma once

#include <utility>

#include "ffmpeg/ffmpeg.h"
#include "stage.h"

namespace remux {

// Writes each packet to the output, in the output stream and time base it
// already carries. One sink serves every route of an output. A packet the
// muxer refuses (bad timestamps, invalid data) is lost, after a warning;
// the copy goes on. Once the output itself has failed (a full disk, an I/O
// error, a pipe whose reader went away), no later write can succeed: the
// sink says so (OutputError) and warns of nothing, and the run stops.
class MuxerSink final : public Stage {
 public:
  MuxerSink(ffmpeg::OutputFormatContext& ofc, LogFn log) : ofc_(ofc), log_(std::move(log)) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  // Nothing is held: the output's trailer is written by its owner.
  [[nodiscard]] Flow Finish() override { return Flow{}; }

  // The first write's error once the output has failed; no error before.
  [[nodiscard]] const ffmpeg::Error& OutputError() const { return outputError_; }

 private:
  // The way of a packet that failed to be written.
  [[nodiscard]] Flow WriteFailed(const ffmpeg::Error& err);

  ffmpeg::OutputFormatContext& ofc_;
  LogFn log_;
  ffmpeg::Error outputError_;
};

}  // namespace remux
