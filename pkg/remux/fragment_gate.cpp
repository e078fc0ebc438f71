#include "fragment_gate.h"

#include <string>
#include <utility>

#include "ffmpeg/parser.h"

namespace remux {

void FragmentGate::Open(const std::string& why) {
  log_("Warning: stream " + std::to_string(inputIdx_) +
       ": failed to look for whole frames: " + why);
  state_ = State::Open;
}

bool FragmentGate::HoldsWholeFrame(const ffmpeg::Packet& pkt) {
  const auto [holdsFrame, err] = ffmpeg::HoldsWholeFrame(codec_, pkt);
  if (err) {
    Open(err.Text());
    return true;
  }
  if (!holdsFrame) {
    log_("Warning: stream " + std::to_string(inputIdx_) + ": dropped a packet of " +
         std::to_string(pkt.Size()) + " bytes that holds no whole frame");
  }
  return holdsFrame;
}

Flow FragmentGate::Push(ffmpeg::Packet& pkt) {
  switch (state_) {
    case State::Holding:
      // The packet held is not the last: it goes on, and this one waits in
      // its place. Swapping the handles moves no data.
      std::swap(pkt, held_);
      return next_.Push(pkt);
    case State::Testing:
      if (!HoldsWholeFrame(pkt)) {
        pkt.Unref();
        return Flow::Dropped();
      }
      if (state_ != State::Open && !held_) {
        // No packet to hold the latest one in: the last cannot be tested.
        Open("out of memory");
      }
      if (state_ == State::Open) {
        return next_.Push(pkt);
      }
      std::swap(pkt, held_);
      state_ = State::Holding;
      return Flow{};
    case State::Open:
      break;
  }
  return next_.Push(pkt);
}

Flow FragmentGate::Finish() {
  Flow flow;
  if (state_ == State::Holding) {
    state_ = State::Testing;
    // A last frame cut short still plays where its decoder fills in what
    // is missing; only a piece without a header of its own goes.
    if (ffmpeg::DecodesCutFrame(codec_, held_) || HoldsWholeFrame(held_)) {
      flow += next_.Push(held_);
    } else {
      held_.Unref();
      flow += Flow::Dropped();
    }
  }
  flow += next_.Finish();
  return flow;
}

}  // namespace remux
