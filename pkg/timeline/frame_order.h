// Presentation times for frames that arrive in decode order only, from
// their frame types: the order of codecs whose bidirectionally predicted
// frames are never references (MPEG-1, MPEG-2, MPEG-4 Part 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "decode_clock.h"
#include "timeline.h"

namespace timeline {

// What a frame is to the frames around it.
enum class FrameKind {
  // Predicted from nothing or from earlier frames only (I, P, S): decoded
  // ahead of the frames shown before it.
  Reference,
  // Predicted from the reference frames on both sides (B): shown as soon as
  // it is decoded.
  Bidirectional,
};

// The times one frame leaves with.
struct FrameTimes {
  int64_t pts = kNoTime;
  int64_t dts = kNoTime;

  friend bool operator==(const FrameTimes&, const FrameTimes&) = default;
};

// Gives each frame, taken in decode order, the time at which it is shown: a
// bidirectional frame at its own decode time, a reference frame at the
// decode time of the next reference frame. Frames leave in decode order, so
// the frames that follow a reference frame wait with it until the next one
// arrives.
//
// Showing a reference frame one frame late delays the whole stream by one
// frame, so every time leaves that one frame earlier (the first frame's
// duration, or else the step between the first two decode times): the first
// frame is then shown at the first decode time, as a container that stores
// decode times only (AVI) meant, and decode times may start below it.
//
// Times are in any one time base; an unknown decode time gives unknown
// times.
class FrameOrder {
 public:
  // Takes the next frame in decode order, with its decode time and its
  // duration (0 when unknown). Sets `released` to the times of the frames now
  // known, oldest first: they belong to the frames that have waited longest,
  // in the order they were added. (One vector serves every call, so that a
  // frame costs no allocation.)
  void Add(int64_t dts, int64_t duration, FrameKind kind, std::vector<FrameTimes>& released);
  // Ends the stream: the reference frame still waiting is shown after the
  // last frame, at its decode time plus its duration, or plus the step
  // between the last two decode times when the duration is unknown. Sets
  // `released` to the times of every frame still waiting, oldest first.
  void Finish(std::vector<FrameTimes>& released);

 private:
  // Moves the frames at the front whose times are known into `out`, once the
  // delay is known.
  void Release(std::vector<FrameTimes>& out);
  // Returns `t` moved earlier by the delay.
  [[nodiscard]] int64_t Shift(int64_t t) const;

  // Frames not handed out yet, in decode order, with their times before
  // the shift.
  std::deque<FrameTimes> waiting_;
  // The position in waiting_ of the reference frame whose presentation time
  // waits for the next reference frame; kNone when there is none.
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t held_ = kNone;
  int64_t delay_ = kNoTime;  // unknown until a duration or a step was seen
  DecodeClock clock_;
};

}  // namespace timeline
