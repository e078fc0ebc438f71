// Carries a stream's new H.264 or HEVC parameter sets in band, and drops
// decoder configurations that only repeat the stream's own.
#pragma once

#include <utility>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/parameter_sets.h"
#include "stage.h"

namespace remux {

// An encoder that restarts mid-stream (at another resolution) sends a new
// decoder configuration, which the demuxer attaches to the next packet as
// side data (ffmpeg::NewExtradata). For H.264 and HEVC as length-prefixed
// NAL units the stage takes it off and puts its parameter sets before that
// packet's frame, as NAL units of the stream's own length size, so that
// every decoder switches to them; writers never see it, so none rewrites
// its track header with a larger record or keeps the old one. A record that
// cannot be read is dropped with a warning, and the packet goes on without
// it. A configuration of any stream that repeats the stream's own (AAC's,
// sent again by the restarted encoder) is dropped: the Matroska writer
// would rewrite its header for it. Other new configurations, and packets
// without one, pass as they are.
class ParameterSetStage final : public Stage {
 public:
  // `codec` describes the stream; `inputIdx` names it in warnings.
  ParameterSetStage(ffmpeg::CodecParameters codec, int inputIdx, LogFn log, Stage& next)
      : codec_(codec),
        lengthSize_(ffmpeg::NalLengthSize(codec)),
        inputIdx_(inputIdx),
        log_(std::move(log)),
        next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override { return next_.Finish(); }

 private:
  ffmpeg::CodecParameters codec_;
  int lengthSize_;
  int inputIdx_;
  LogFn log_;
  Stage& next_;
};

}  // namespace remux
