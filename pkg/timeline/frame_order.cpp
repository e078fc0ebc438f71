#include "frame_order.h"

#include <cstdint>

namespace timeline {

namespace {

// Returns t + step for a step of 0 or more, or kNoTime when t is unknown
// or the sum would not fit.
int64_t After(int64_t t, int64_t step) {
  if (t == kNoTime || t > INT64_MAX - step) {
    return kNoTime;
  }
  return t + step;
}

}  // namespace

int64_t FrameOrder::Shift(int64_t t) const {
  // kNoTime is INT64_MIN: anything that would reach it is unknown too.
  if (t == kNoTime || t <= INT64_MIN + delay_) {
    return kNoTime;
  }
  return t - delay_;
}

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
  if (dts != kNoTime && lastDts_ != kNoTime && dts > lastDts_) {
    lastStep_ = dts - lastDts_;
  }
  lastDts_ = dts;
  lastDuration_ = duration;
  if (delay_ == kNoTime) {
    if (duration > 0) {
      delay_ = duration;
    } else if (lastStep_ > 0) {
      delay_ = lastStep_;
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
    const int64_t step = lastDuration_ > 0 ? lastDuration_ : lastStep_;
    waiting_[held_].pts = After(lastDts_, step);
    held_ = kNone;
  }
  if (delay_ == kNoTime) {
    delay_ = 0;
  }
  released.clear();
  Release(released);
}

}  // namespace timeline
