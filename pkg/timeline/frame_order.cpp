#include "frame_order.h"

#include <cstdint>

namespace timeline {

int64_t FrameOrder::Shift(int64_t t) const { return TimeBefore(t, delay_); }

void FrameOrder::Release(std::vector<FrameTimes>& out) {
  if (delay_ == kNoTime) {
    return;
  }
  const std::size_t ready = held_ == kNone ? waiting_.size() : held_;
  for (std::size_t i = 0; i < ready; ++i) {
    out.push_back(FrameTimes{Shift(waiting_.front().pts), Shift(waiting_.front().dts)});
    waiting_.pop_front();
  }
  if (held_ != kNone) {
    held_ -= ready;
  }
}

void FrameOrder::Add(int64_t dts, int64_t duration, FrameKind kind,
                     std::vector<FrameTimes>& released) {
  clock_.Take(dts, duration);
  if (delay_ == kNoTime) {
    if (duration > 0) {
      delay_ = duration;
    } else if (clock_.LastStep() > 0) {
      delay_ = clock_.LastStep();
    }
  }

  if (kind == FrameKind::Bidirectional) {
    waiting_.push_back(FrameTimes{dts, dts});
  } else {
    if (held_ != kNone) {
      waiting_[held_].pts = dts;
    }
    waiting_.push_back(FrameTimes{kNoTime, dts});
    held_ = waiting_.size() - 1;
  }
  released.clear();
  Release(released);
}

void FrameOrder::Finish(std::vector<FrameTimes>& released) {
  if (held_ != kNone) {
    waiting_[held_].pts = clock_.End();
    held_ = kNone;
  }
  if (delay_ == kNoTime) {
    delay_ = 0;
  }
  released.clear();
  Release(released);
}

}  // namespace timeline
