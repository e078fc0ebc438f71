#include "count_order.h"

#include <algorithm>
#include <cstdint>

namespace timeline {

namespace {

// No stream decodes more frames ahead than its decoded picture buffer
// holds: 16 in H.264 and HEVC.
constexpr int kMaxDepth = 16;

}  // namespace

CountOrder::CountOrder(int reorderDepth) : depth_(std::clamp(reorderDepth, 0, kMaxDepth)) {}

void CountOrder::ShowNext(int64_t slot) {
  const Waiting next = waiting_.front();
  waiting_.erase(waiting_.begin());
  if (delay_ == kNoTime) {
    // The first frame shown is shown at the first decode time.
    const int64_t delay = TimeBefore(slot, firstDts_);
    // A delay that comes out unknown becomes 0, because kNoTime here means that no frame was shown
    // yet.
    delay_ = delay == kNoTime ? 0 : delay;
  }
  // With first_ at 5, decode position 7 is frames_[2]; this holds because Release raises first_
  // with each pop.
  Decoded& frame = frames_[static_cast<std::size_t>(next.index - first_)];
  frame.times.pts = slot;
  frame.shown = true;
  lastShown_ = next;
  shownAny_ = true;
}

void CountOrder::Release(std::vector<FrameTimes>& out) {
  while (!frames_.empty() && frames_.front().shown) {
    const FrameTimes& times = frames_.front().times;
    out.push_back(FrameTimes{TimeBefore(times.pts, delay_), TimeBefore(times.dts, delay_)});
    frames_.pop_front();
    ++first_;
  }
}

void CountOrder::Add(int64_t dts, int64_t duration, int orderCount, bool restarts,
                     std::vector<FrameTimes>& released) {
  if (dts == kNoTime) {
    dts = clock_.LastDts() == kNoTime ? 0 : clock_.End();
    clock_.TakeDerived(dts, duration);
  } else {
    clock_.Take(dts, duration);
  }
  if (firstDts_ == kNoTime) {
    firstDts_ = dts;
  }

  if (next_ == 0) {
    runLowest_ = orderCount;
  } else if (restarts) {
    ++run_;
    runLowest_ = orderCount;
  } else if (shownAny_ && Waiting{run_, orderCount, next_} < lastShown_) {
    if (orderCount <= runLowest_) {
      ++run_;  // the counts restarted unannounced
      runLowest_ = orderCount;
    } else {
      ++late_;
      depth_ = std::min(depth_ + 1, kMaxDepth);
    }
  }
  runLowest_ = std::min(runLowest_, orderCount);
  const Waiting frame{run_, orderCount, next_++};
  waiting_.insert(std::upper_bound(waiting_.begin(), waiting_.end(), frame), frame);
  frames_.push_back(Decoded{FrameTimes{kNoTime, dts}});

  while (waiting_.size() > static_cast<std::size_t>(depth_)) {
    ShowNext(dts);
  }
  released.clear();
  Release(released);
}

void CountOrder::Finish(std::vector<FrameTimes>& released) {
  const int64_t step = clock_.Step();
  int64_t slot = clock_.LastDts();
  while (!waiting_.empty()) {
    slot = TimeAfter(slot, step);
    ShowNext(slot);
  }
  released.clear();
  Release(released);
}

}  // namespace timeline
