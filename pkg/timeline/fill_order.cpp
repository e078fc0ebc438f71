/*
 * Queues frames in decode order and lets them go up to the one reference frame, marked by held_,
 * whose presentation time is still open. The next reference frame, a clock jump or Finish settles
 * that time.
 */
#include "fill_order.h"

#include <cstdint>

namespace timeline {

void FillOrder::ShowHeldAtEnd() {
  if (held_ != kNone) {
    waiting_[held_].pts = TimeAfter(lastDts_, lastDuration_ > 0 ? lastDuration_ : lastStep_);
    held_ = kNone;
  }
}

void FillOrder::Release(std::vector<FrameTimes>& out) {
  const std::size_t ready = held_ == kNone ? waiting_.size() : held_;
  for (std::size_t i = 0; i < ready; ++i) {
    out.push_back(waiting_.front());
    waiting_.pop_front();
  }
  if (held_ != kNone) {
    held_ -= ready;
  }
}

void FillOrder::Add(int64_t pts, int64_t dts, int64_t duration, FrameKind kind,
                    std::vector<FrameTimes>& released) {
  if (dts == kNoTime) {
    dts = TimeAfter(lastDts_, lastDuration_ > 0 ? lastDuration_ : lastStep_);
  } else if (lastDts_ != kNoTime) {
    int64_t step = 0;
    // A difference that overflows counts as a jump too. The held frame must be settled here, while
    // lastDts_ and lastDuration_ still describe the frame before the jump.
    if (__builtin_sub_overflow(dts, lastDts_, &step) || step <= 0 || step > maxStep_) {
      ShowHeldAtEnd();
    } else {
      lastStep_ = step;
    }
  }
  lastDts_ = dts;
  lastDuration_ = duration;

  if (kind == FrameKind::Bidirectional) {
    waiting_.push_back(FrameTimes{pts == kNoTime ? dts : pts, dts});
  } else {
    if (held_ != kNone) {
      // For I, P, B decoded at 0, 40, 80 and a P at 160, the first P gets 160.
      waiting_[held_].pts = dts;
      held_ = kNone;
    }
    if (pts != kNoTime && dts != kNoTime && pts <= dts) {
      pts = kNoTime;  // filled in by the reader
    }
    waiting_.push_back(FrameTimes{pts, dts});
    if (pts == kNoTime) {
      held_ = waiting_.size() - 1;
    }
  }
  released.clear();
  Release(released);
}

void FillOrder::Finish(std::vector<FrameTimes>& released) {
  ShowHeldAtEnd();
  released.clear();
  Release(released);
}

}  // namespace timeline
