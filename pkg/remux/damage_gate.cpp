#include "damage_gate.h"

#include <climits>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "bitstream/nal.h"

namespace remux {

namespace {

// A decoding time that runs on by more than this has jumped to another
// recording (the output timeline's threshold for a clock jump).
constexpr int64_t kMaxStepSeconds = 10;

// Frames held after a loss while the next keyframe does not come: past
// these the stream has none to wait for, and they go on.
constexpr std::size_t kMaxHeldSinceLoss = 1 << 12;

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
  if (!lastIsCut_ && cutAtEnd_) {
    lastIsCut_ = cutAtEnd_();
  }
  if (lastIsCut_ && latest_) {
    // Swapping the handles moves no data: the packet before goes on.
    std::swap(pkt, latest_);
    if (!std::exchange(holdingLatest_, true)) {
      return Flow{};
    }
  }
  const bool marked = (pkt.Flags() & ffmpeg::PacketFlagCorrupt) != 0;
  // Nearly every packet: unmarked, after one that needs nothing of it.
  if (!marked && markLags_ && !nextDamaged_ && !holding_ && recovery_ == Recovery::Whole) {
    return next_.Push(pkt);
  }
  return PushAfterMark(pkt, marked);
}

Flow DamageGate::PushAfterMark(ffmpeg::Packet& pkt, bool marked) {
  if (!markLags_) {
    markLags_ = stream_.FramesSplitByParser();
    const std::optional<ffmpeg::CodecParameters> cp = stream_.CodecParameters();
    h264_ = cp && cp->CodecName() == "h264";
    const ffmpeg::Rational tb = stream_.TimeBase();
    if (tb.num > 0 && tb.den > 0 && tb.num <= INT64_MAX / kMaxStepSeconds) {
      maxStep_ = kMaxStepSeconds * tb.den / tb.num;
    }
  }
  Flow flow;
  if (holding_) {
    holding_ = false;
    if (Joined(suspect_, pkt)) {
      flow += next_.Push(suspect_);
    } else {
      flow += Drop(suspect_);
      recovery_ = Recovery::ToRandomAccess;
    }
  }
  bool damaged = marked;
  if (*markLags_) {
    damaged = nextDamaged_;
    nextDamaged_ = marked;
  }
  if (!damaged) {
    flow += recovery_ == Recovery::Whole ? next_.Push(pkt) : PushRecovering(pkt);
  } else if (*markLags_ && suspect_) {
    // Swapping the handles moves no data; `pkt` is left blank.
    std::swap(pkt, suspect_);
    holding_ = true;
  } else {
    flow += Drop(pkt);
    recovery_ = Recovery::ToRandomAccess;
  }
  return flow;
}

bool DamageGate::StartsAnew(const ffmpeg::Packet& pkt) const {
  // Every slice of a picture is of one kind, so the first slice tells
  // whether it is an IDR picture.
  return !h264_ ||
         bitstream::FindFirstSlice(bitstream::NalCodec::kH264, 0, pkt.Data()).restartsOrder;
}

Flow DamageGate::EndHolding(bool keep) {
  Flow flow;
  for (; !sinceLoss_.Empty(); sinceLoss_.PopFront()) {
    if (keep) {
      flow += next_.Push(sinceLoss_.Front());
    } else {
      sinceLoss_.Front().Unref();
      ++droppedAfterLoss_;
      flow += Flow::Dropped();
    }
  }
  return flow;
}

Flow DamageGate::PushRecovering(ffmpeg::Packet& pkt) {
  if (recovery_ == Recovery::ToRandomAccess) {
    if ((pkt.Flags() & ffmpeg::PacketFlagKey) != 0) {
      const bool anew = StartsAnew(pkt);
      Flow flow = EndHolding(!anew);
      recovery_ = Recovery::PastLeading;
      recoveryPts_ = pkt.Pts();
      if (!anew || recoveryPts_ == ffmpeg::NoTimestamp) {
        EndRecovery();
      }
      flow += next_.Push(pkt);
      return flow;
    }
    if (sinceLoss_.Size() >= kMaxHeldSinceLoss) {
      Flow flow = EndHolding(true);
      EndRecovery();
      flow += next_.Push(pkt);
      return flow;
    }
    if (!sinceLoss_.Reserve()) {
      pkt.Unref();  // out of memory: lost, and counted so
      return Flow::Failed();
    }
    sinceLoss_.Park(pkt);
    return Flow{};
  }
  const int64_t pts = pkt.Pts();
  if (pts == ffmpeg::NoTimestamp || pts >= recoveryPts_) {
    EndRecovery();
    return next_.Push(pkt);
  }
  pkt.Unref();
  ++droppedAfterLoss_;
  return Flow::Dropped();
}

void DamageGate::EndRecovery() {
  recovery_ = Recovery::Whole;
  if (droppedAfterLoss_ > 0) {
    log_("Warning: stream " + std::to_string(inputIdx_) + ": dropped " +
         std::to_string(droppedAfterLoss_) +
         " packets after lost data, up to the next random-access point");
    droppedAfterLoss_ = 0;
  }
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
  // Frames after a loss that no random-access point followed.
  flow += EndHolding(false);
  EndRecovery();
  flow += next_.Finish();
  return flow;
}

}  // namespace remux
