// Presentation times from picture order counts, for frames that arrive in
// decode order without them: the order of codecs whose bidirectionally
// predicted frames may be references (H.264, HEVC), where frame types do
// not tell the order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "decode_clock.h"
#include "frame_order.h"

namespace timeline {

// Gives each frame, taken in decode order with its order count, the time at
// which it is shown. Frames are shown in the order of their counts within a
// run that starts where the counts restart (an IDR picture), every run
// after the one before. A frame is shown once more frames wait than the
// stream may decode ahead of a frame shown before them (its reorder depth,
// R): then no frame still to come can be shown before the one that waits
// with the lowest count, which takes the decode time of the frame that has
// just arrived. The n-th frame shown thus gets the decode time of the
// (n+R)-th decoded, always at or after its own decode time.
//
// Every time leaves moved earlier by the delay this adds, the time from the
// first decode time to the first frame's presentation time: the first frame
// is then shown at the first decode time, and decode times start below it,
// as in a container that stores presentation times for B-frames.
//
// A frame whose count is lower than that of a frame already shown came
// later than the reorder depth allows. When its count is at or below every
// count of its run, the counts restarted without saying so (an H.264
// picture that resets them by memory management): it starts a new run. Otherwise it is
// shown next, after frames it belongs before, and the depth grows by one so
// that the frames that follow keep their order; LateFrames counts them.
//
// Times are in any one time base. A frame without a decode time is decoded
// where the frame before ends (its decode time plus its duration, or plus
// the step between the last two decode times); the first one at 0.
class CountOrder {
 public:
  // `reorderDepth`: how many frames the stream may decode ahead of a frame
  // shown before them (the reorder delay that probing found); below 0
  // counts as 0.
  explicit CountOrder(int reorderDepth);

  // Takes the next frame in decode order: its decode time (kNoTime when
  // it has none), its duration (0 when unknown), its order count, and
  // whether the counts restart with it. Sets `released` to the times of the
  // frames now known, in decode order, oldest first. (One vector serves
  // every call, so that a frame costs no allocation.)
  void Add(int64_t dts, int64_t duration, int orderCount, bool restarts,
           std::vector<FrameTimes>& released);
  // Ends the stream: the frames still waiting are shown in order, each one
  // duration (or step) after the one before, from where the last frame
  // ends. Sets `released` to the times of every frame not yet handed out.
  void Finish(std::vector<FrameTimes>& released);

  // Frames that were shown late because they came later than the reorder
  // depth allowed.
  [[nodiscard]] long long LateFrames() const { return late_; }

 private:
  // A frame that waits to be shown, by the order in which it is shown.
  struct Waiting {
    int64_t run;
    int count;
    int64_t index;  // decode position in the stream

    friend auto operator<=>(const Waiting&, const Waiting&) = default;
  };

  // Shows the waiting frame that comes first at `slot`.
  void ShowNext(int64_t slot);
  // Moves the frames at the front that have their times into `out`.
  void Release(std::vector<FrameTimes>& out);

  int depth_;
  // A frame not handed out yet, with its times before the shift.
  struct Decoded {
    FrameTimes times;
    bool shown = false;  // its presentation time is set
  };

  // Frames not handed out yet, in decode order; the first has decode
  // position first_.
  std::deque<Decoded> frames_;
  int64_t first_ = 0;
  int64_t next_ = 0;  // decode position of the next frame
  // Frames not shown yet, sorted by the order in which they are shown.
  std::vector<Waiting> waiting_;
  int64_t run_ = 0;
  int runLowest_ = 0;  // the lowest count of the current run
  bool shownAny_ = false;
  Waiting lastShown_{};
  int64_t delay_ = kNoTime;  // unknown until the first frame is shown
  int64_t firstDts_ = kNoTime;
  DecodeClock clock_;
  long long late_ = 0;
};

}  // namespace timeline
