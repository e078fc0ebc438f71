#include "damage_gate.h"

#include <climits>
#include <string>
#include <utility>

namespace remux {

namespace {

// A decoding time that runs on by more than this has jumped to another
// recording (the output timeline's threshold for a clock jump).
constexpr int64_t kMaxStepSeconds = 10;

}  // namespace

Flow DamageGate::Drop(ffmpeg::Packet& pkt) {
  log_("Warning: stream " + std::to_string(inputIdx_) + ": dropped a damaged packet of " +
       std::to_string(pkt.Size()) + " bytes");
  pkt.Unref();
  return Flow::Dropped();
}

bool DamageGate::Joined(const ffmpeg::Packet& before, const ffmpeg::Packet& next) const {
  const int64_t from = before.Dts();
  const int64_t to = next.Dts();
  if (from != ffmpeg::NoTimestamp && to != ffmpeg::NoTimestamp && maxStep_ > 0 &&
      (to < from || to - from > maxStep_)) {
    return true;
  }
  return recordingStart_ && next.Pos() >= 0 && recordingStart_(next.Pos());
}

Flow DamageGate::Push(ffmpeg::Packet& pkt) {
  if (lastIsCut_ && latest_) {
    // Swapping the handles moves no data: the packet before goes on.
    std::swap(pkt, latest_);
    if (!std::exchange(holdingLatest_, true)) {
      return Flow{};
    }
  }
  const bool marked = (pkt.Flags() & ffmpeg::PacketFlagCorrupt) != 0;
  // Nearly every packet: unmarked, after one that needs nothing of it.
  if (!marked && markLags_ && !nextDamaged_ && !holding_) {
    return next_.Push(pkt);
  }
  return PushAfterMark(pkt, marked);
}

Flow DamageGate::PushAfterMark(ffmpeg::Packet& pkt, bool marked) {
  if (!markLags_) {
    markLags_ = stream_.FramesSplitByParser();
    const ffmpeg::Rational tb = stream_.TimeBase();
    if (tb.num > 0 && tb.den > 0 && tb.num <= INT64_MAX / kMaxStepSeconds) {
      maxStep_ = kMaxStepSeconds * tb.den / tb.num;
    }
  }
  Flow flow;
  if (holding_) {
    holding_ = false;
    flow += Joined(suspect_, pkt) ? next_.Push(suspect_) : Drop(suspect_);
  }
  bool damaged = marked;
  if (*markLags_) {
    damaged = nextDamaged_;
    nextDamaged_ = marked;
  }
  if (!damaged) {
    flow += next_.Push(pkt);
  } else if (*markLags_ && suspect_) {
    // Swapping the handles moves no data; `pkt` is left blank.
    std::swap(pkt, suspect_);
    holding_ = true;
  } else {
    flow += Drop(pkt);
  }
  return flow;
}

Flow DamageGate::Finish() {
  Flow flow;
  if (holdingLatest_) {
    holdingLatest_ = false;
    flow += Drop(latest_);
  }
  if (holding_) {
    holding_ = false;
    flow += Drop(suspect_);
  }
  flow += next_.Finish();
  return flow;
}

}  // namespace remux
