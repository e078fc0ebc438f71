// Where the last frame of a stream ends, in decode order: the one clock that
// the presentation-order units (FrameOrder, FillOrder, CountOrder) keep,
// with checked arithmetic throughout.
#pragma once

#include <cstdint>

#include "timeline.h"

namespace timeline {

class DecodeClock {
 public:
  // Returns true when a frame decoded at `dts` continues the clock: both it
  // and the last decode time are known, and the step between them is
  // positive, fits in 64 bits and is at most `maxStep`.
  [[nodiscard]] bool Continues(int64_t dts, int64_t maxStep = INT64_MAX) const {
    int64_t step = 0;
    return StepTo(dts, step) && step <= maxStep;
  }
  // Takes the next frame, decoded at `dts` (kNoTime: unknown) and lasting
  // `duration` (0: unknown); the step to it is learnt where it continues
  // the clock (Continues).
  void Take(int64_t dts, int64_t duration, int64_t maxStep = INT64_MAX) {
    if (int64_t step = 0; StepTo(dts, step) && step <= maxStep) {
      lastStep_ = step;
    }
    lastDts_ = dts;
    lastDuration_ = duration;
  }
  // Takes a frame whose decode time was derived from this clock (End), so
  // that no step is learnt from it.
  void TakeDerived(int64_t dts, int64_t duration) {
    lastDts_ = dts;
    lastDuration_ = duration;
  }

  // The last frame's duration, or the last step learnt where that is
  // unknown; 0 when neither is known.
  [[nodiscard]] int64_t Step() const { return lastDuration_ > 0 ? lastDuration_ : lastStep_; }
  // Where the last frame ends: its decode time plus Step(); kNoTime when
  // the decode time is unknown or the sum does not fit.
  [[nodiscard]] int64_t End() const { return TimeAfter(lastDts_, Step()); }
  [[nodiscard]] int64_t LastDts() const { return lastDts_; }
  // The last step learnt between two decode times; 0 until one was.
  [[nodiscard]] int64_t LastStep() const { return lastStep_; }

 private:
  [[nodiscard]] bool StepTo(int64_t dts, int64_t& step) const {
    return dts != kNoTime && lastDts_ != kNoTime && !__builtin_sub_overflow(dts, lastDts_, &step) &&
           step > 0;
  }

  int64_t lastDts_ = kNoTime;
  int64_t lastDuration_ = 0;
  int64_t lastStep_ = 0;
};

}  // namespace timeline
