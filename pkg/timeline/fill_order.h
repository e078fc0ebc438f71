// Presentation times for the frames of an MPEG-1 or MPEG-2 stream with
// B-frames that arrive without one: every frame of a raw stream, and the
// frames of an MPEG-PS recording that share a PES packet with the frame
// before them, which carries the only timestamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "decode_clock.h"
#include "frame_order.h"

namespace timeline {

// Fills in the presentation times that frames taken in decode order lack,
// by the order of codecs whose B-frames are never references: a B-frame is
// shown at its own decode time, a reference frame at the decode time of the
// next reference frame. Frames that have a presentation time keep it, and
// every decode time stays.
//
// A reference frame is shown after the B-frames decoded after it, so in a
// stream with B-frames its presentation time is always after its decode
// time: one that is not was filled in by the reader (a raw stream's first
// frame, shown at its decode time) and is replaced too.
//
// A decode time that goes back, or forward by more than the step given at
// construction, belongs to another recording (a join) or a clock that
// jumped: the reference frame that waits is then shown where the frames
// before the jump end, as at the end of the stream.
//
// Times are in any one time base. A frame without a decode time is decoded
// where the frame before ends (its decode time plus its duration, or plus
// the step between the last two decode times); a stream's first frame
// without one keeps unknown times.
class FillOrder {
 public:
  // `maxStep`: the longest step from one decode time to the next that
  // continues the clock.
  explicit FillOrder(int64_t maxStep) : maxStep_(maxStep) {}

  // Takes the next frame in decode order, with its presentation and decode
  // times (kNoTime when it has none), its duration (0 when unknown) and
  // its kind. Sets `released` to the times of the frames now known, oldest
  // first. (One vector serves every call, so that a frame costs no
  // allocation.)
  void Add(int64_t pts, int64_t dts, int64_t duration, FrameKind kind,
           std::vector<FrameTimes>& released);
  // Ends the stream: the reference frame still waiting is shown after the
  // last frame. Sets `released` to the times of every frame still waiting,
  // oldest first.
  void Finish(std::vector<FrameTimes>& released);

 private:
  // Shows the reference frame that waits where the last frame ends.
  void ShowHeldAtEnd();
  // Moves the frames at the front whose times are known into `out`.
  void Release(std::vector<FrameTimes>& out);

  int64_t maxStep_;
  // Frames not handed out yet, in decode order.
  std::deque<FrameTimes> waiting_;
  // The position in waiting_ of the reference frame whose presentation time
  // waits for the next reference frame; kNone when there is none.
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t held_ = kNone;
  DecodeClock clock_;
};

}  // namespace timeline
