// Gives presentation times to the frames of a stream stored without them.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "ffmpeg/parser.h"
#include "stage.h"
#include "timeline/frame_order.h"

namespace remux {

// Gives every frame of a stream whose input stores decode times only (AVI)
// a presentation time from the frame types in decode order, with
// timeline::FrameOrder. The first packet tells: a stream whose first packet
// has a presentation time keeps its own times, and the stage passes its
// packets straight on. Otherwise each packet waits, in decode order, until
// its presentation time is known, and leaves with it.
class FrameOrderStage final : public Stage {
 public:
  // `parser` reads the frame types of the packets pushed in.
  FrameOrderStage(ffmpeg::FrameParser parser, Stage& next)
      : parser_(std::move(parser)), next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override;

 private:
  // Gives the oldest waiting packets the times in times_, one each, and
  // passes them on.
  [[nodiscard]] Flow Release();

  ffmpeg::FrameParser parser_;
  Stage& next_;
  // Set by the first packet: whether the stream's times come from here.
  std::optional<bool> derivesTimes_;
  timeline::FrameOrder order_;
  std::vector<timeline::FrameTimes> times_;  // the times FrameOrder released last
  // Packets that wait for their presentation time, in decode order, and
  // blank packet objects for the next ones, so that waiting allocates only
  // while the queue grows past its longest.
  std::deque<ffmpeg::Packet> waiting_;
  std::vector<ffmpeg::Packet> spare_;
};

}  // namespace remux
