// Gives presentation times to the frames of a stream stored without them.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ffmpeg/parser.h"
#include "plan.h"
#include "stage.h"
#include "timeline/count_order.h"
#include "timeline/fill_order.h"
#include "timeline/frame_order.h"

namespace remux {

// Gives the frames of a stream presentation times by one of the rules of
// TimesRule. Where
// the rule gives every frame its times, the first packet tells: a stream
// whose first packet has a presentation time keeps its own times, and the
// stage passes its packets straight on. Otherwise each packet waits, in
// decode order, until its presentation time is known, and leaves with it.
//
// By order counts, frames before the first whose count the parser reads
// pass as they are (a stream cut before its parameter sets: the timeline
// drops them before the first keyframe). A later frame without a count
// ends the derivation: the frames waiting leave with their times, and that
// frame and every later one keep the times they were read with, after a
// warning. Frames that came later than the stream's reorder delay allows
// are counted, and a warning at the end of the stream says how many.
class FrameOrderStage final : public Stage {
 public:
  // `parser` reads the frame types and order counts of the packets pushed
  // in; `times` is any rule but KeepTimes; `inputIdx` names the stream in
  // warnings.
  FrameOrderStage(ffmpeg::FrameParser parser, const TimesRule& times, int inputIdx, LogFn log,
                  Stage& next);

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override;

 private:
  // Gives the oldest waiting packets the times in times_, one each, and
  // passes them on.
  [[nodiscard]] Flow Release();
  // Passes on what waits, with times by order counts, when a frame's count
  // cannot be read; `pkt` and the packets after it pass as they are.
  [[nodiscard]] Flow StopCounting(ffmpeg::Packet& pkt);

  // The unit of the rule in use: frame types, the missing times from frame
  // types, or order counts.
  using Order = std::variant<timeline::FrameOrder, timeline::FillOrder, timeline::CountOrder>;
  [[nodiscard]] static Order OrderFor(const TimesRule& times);

  ffmpeg::FrameParser parser_;
  Order order_;
  int inputIdx_;
  LogFn log_;
  Stage& next_;
  // Set by the first packet: whether the stream's times come from here.
  std::optional<bool> derivesTimes_;
  long long frames_ = 0;                     // frames taken since the stage derives times
  bool counted_ = false;                     // a frame's order count was read
  std::vector<timeline::FrameTimes> times_;  // the times the order released last
  // Packets that wait for their presentation time, in decode order.
  PacketQueue waiting_;
};

}  // namespace remux
