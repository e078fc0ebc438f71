// Gives presentation times to the frames of a stream stored without them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "ffmpeg/parser.h"
#include "stage.h"
#include "timeline/count_order.h"
#include "timeline/fill_order.h"
#include "timeline/frame_order.h"

namespace remux {

// Where a stream's presentation times come from.
enum class FrameOrderRule {
  // Frame types, for every frame of a stream whose first packet has no
  // presentation time (MPEG-4 Part 2 from AVI, which stores decode times
  // only): timeline::FrameOrder.
  FrameTypes,
  // Frame types, for each frame that has no presentation time or only the
  // reader's guess (MPEG-1 and MPEG-2 video with B-frames, raw or in
  // MPEG-PS): timeline::FillOrder.
  MissingFromFrameTypes,
  // Order counts, for every frame of a stream whose first packet has no
  // presentation time (raw H.264 and HEVC): timeline::CountOrder.
  OrderCounts,
};

// How a stream's frames are to get their presentation times.
struct FrameOrderPlan {
  FrameOrderRule rule = FrameOrderRule::FrameTypes;
  // OrderCounts: the frames the stream decodes ahead (the reorder delay
  // probing found).
  int reorderDepth = 0;
  // MissingFromFrameTypes: the longest step from one decode time to the
  // next that continues the clock, in the packets' time base.
  int64_t maxStep = INT64_MAX;
};

// Gives the frames of a stream presentation times by `plan`'s rule. Where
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
  // in; `inputIdx` names the stream in warnings.
  FrameOrderStage(ffmpeg::FrameParser parser, FrameOrderPlan plan, int inputIdx, LogFn log,
                  Stage& next)
      : parser_(std::move(parser)),
        rule_(plan.rule),
        inputIdx_(inputIdx),
        log_(log),
        next_(next),
        fillOrder_(plan.maxStep),
        countOrder_(plan.reorderDepth) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override;

 private:
  // Returns a blank packet object for a packet that is to wait; an empty
  // handle when none could be had (out of memory).
  [[nodiscard]] ffmpeg::Packet TakeSpare();
  // Gives the oldest waiting packets the times in times_, one each, and
  // passes them on.
  [[nodiscard]] Flow Release();
  // Passes on what waits, with times by order counts, when a frame's count
  // cannot be read; `pkt` and the packets after it pass as they are.
  [[nodiscard]] Flow StopCounting(ffmpeg::Packet& pkt);

  ffmpeg::FrameParser parser_;
  FrameOrderRule rule_;
  int inputIdx_;
  LogFn log_;
  Stage& next_;
  // Set by the first packet: whether the stream's times come from here.
  std::optional<bool> derivesTimes_;
  long long frames_ = 0;  // frames taken since the stage derives times
  bool counted_ = false;  // a frame's order count was read
  timeline::FrameOrder frameOrder_;
  timeline::FillOrder fillOrder_;
  timeline::CountOrder countOrder_;
  std::vector<timeline::FrameTimes> times_;  // the times the order released last
  // Packets that wait for their presentation time, in decode order, and
  // blank packet objects for the next ones, so that waiting allocates only
  // while the queue grows past its longest.
  std::deque<ffmpeg::Packet> waiting_;
  std::vector<ffmpeg::Packet> spare_;
};

}  // namespace remux
