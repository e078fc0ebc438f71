#include "fill_order.h"

#include <cstdint>

namespace timeline {

void FillOrder::ShowHeldAtEnd() {
  if (held_ != kNone) {
    waiting_[held_].pts = clock_.End();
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
    dts = clock_.End();
    clock_.TakeDerived(dts, duration);
  } else {
    // A decode time that does not continue the clock (a join, a jump)
    // shows the held frame where the old clock ends.
    if (clock_.LastDts() != kNoTime && !clock_.Continues(dts, maxStep_)) {
      ShowHeldAtEnd();
    }
    clock_.Take(dts, duration, maxStep_);
  }

  if (kind == FrameKind::Bidirectional) {
    waiting_.push_back(FrameTimes{pts == kNoTime ? dts : pts, dts});
  } else {
    if (held_ != kNone) {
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
