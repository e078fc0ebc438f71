// Puts the packets of every route of an output on the output timeline and
// in their output streams.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "stage.h"
#include "timeline/timeline.h"

namespace remux {

[[nodiscard]] inline timeline::Rational ToTimeline(ffmpeg::Rational r) {
  return timeline::Rational{r.num, r.den};
}

// What the timeline needs to know of the input a stream comes from.
struct InputClock {
  // Its clock may restart and jump (MPEG-TS, MPEG-PS): the clocks that wrap.
  bool discontinuous = false;
  // It plays each audio stream's chunks one after another (AVI).
  bool audioInSequence = false;
};

// Returns what the timeline needs to know about a copied stream written by
// `of`. `inTimeBase` is that of the packets that reach the timeline (a
// filter's where the stream has one).
[[nodiscard]] timeline::StreamClock ClockOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                                            ffmpeg::Rational inTimeBase,
                                            const ffmpeg::OutputFormat& of, InputClock input = {});

// The one stage that the routes of an output share before its muxer: it
// moves each packet's times onto the output timeline, in the time base of
// its output stream, and gives it that stream's index. The timeline holds
// the routes' common start and the segments of joined recordings; while it
// holds packets back to see where every stream continues after a jump, they
// wait here, and leave in the order they came, on whichever route's push
// releases them. A packet the timeline drops (video before its stream's
// first keyframe, discarded audio inside what is already placed) goes no
// further.
//
// Each route ends in an Input of this stage. The end of the stream comes
// through every input: when the last route has finished, the stage hands on
// what it still holds and finishes the next stage.
class TimelineStage {
 public:
  TimelineStage(timeline::Timeline& tl, Stage& next) : tl_(tl), next_(next) {}
  TimelineStage(const TimelineStage&) = delete;
  TimelineStage& operator=(const TimelineStage&) = delete;

  // Returns the stage a route of output stream `outStream` ends in. It must
  // not outlive this stage.
  [[nodiscard]] std::unique_ptr<Stage> Input(int outStream);

  // The timeline's time for packets not yet written; see Timeline::LastDts.
  [[nodiscard]] const timeline::Timeline& Timeline() const { return tl_; }

 private:
  class RouteInput;

  [[nodiscard]] Flow Push(int outStream, ffmpeg::Packet& pkt);
  // The way of a packet that the timeline does not place at once: it may
  // wait here, and release others. Kept out of Push, which every packet
  // takes.
  [[gnu::noinline]] [[nodiscard]] Flow Hold(int outStream, ffmpeg::Packet& pkt,
                                            const timeline::PacketTimes& times);
  [[nodiscard]] Flow FinishRoute();
  // Passes on the packets in ready_, each held one at the front of held_.
  [[nodiscard]] Flow Release();
  // Gives `pkt` its place and passes it on, or drops it.
  [[nodiscard]] Flow Deliver(const timeline::Placed& placed, ffmpeg::Packet& pkt);

  timeline::Timeline& tl_;
  Stage& next_;
  int openRoutes_ = 0;
  uint64_t nextId_ = 0;
  std::vector<timeline::Placed> ready_;
  // Packets the timeline holds, in the order they came, under their ids
  // (which count up).
  PacketQueue held_;
};

}  // namespace remux
