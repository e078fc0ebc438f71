// Passes a route's packets through one of the library's bitstream filters.
#pragma once

#include <utility>

#include "ffmpeg/bsf.h"
#include "stage.h"

namespace remux {

// Rewrites packets with a bitstream filter (unpacking packed MPEG-4 Part 2
// frames, for one) and passes on every packet the filter hands out; one
// packet in may give none, one or several out. At the end of the stream the
// filter hands out what it still holds before the next stage finishes.
class FilterStage final : public Stage {
 public:
  // `filter` is initialised for the stream. Should the packet that
  // receives the filtered packets not be allocated, every packet is lost
  // with a warning: nothing goes by unfiltered.
  FilterStage(ffmpeg::BitstreamFilter filter, LogFn log, Stage& next)
      : filter_(std::move(filter)),
        out_(ffmpeg::AllocPacket()),
        log_(std::move(log)),
        next_(next) {}

  // A packet the filter refuses is lost, after a warning. An empty packet
  // (AVI marks a repeated frame with an empty chunk) holds no frame and is
  // dropped: to the filter it would mean the end of the stream.
  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override;

 private:
  // Passes on every packet the filter has ready.
  [[nodiscard]] Flow Drain();
  // Counts what a failing filter loses: the packets it took since it last
  // handed one out, at least the one it failed on.
  [[nodiscard]] Flow Lost();

  ffmpeg::BitstreamFilter filter_;
  ffmpeg::Packet out_;
  LogFn log_;
  Stage& next_;
  long long pending_ = 0;  // packets taken since the filter last handed one out
};

}  // namespace remux
