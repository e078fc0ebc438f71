#include "damage_gate.h"

#include <string>

namespace remux {

Flow DamageGate::Push(ffmpeg::Packet& pkt) {
  if (!markLags_) {
    markLags_ = stream_.FramesSplitByParser();
  }
  const bool marked = (pkt.Flags() & ffmpeg::PacketFlagCorrupt) != 0;
  bool damaged = marked;
  if (*markLags_) {
    damaged = nextDamaged_;
    nextDamaged_ = marked;
  }
  if (!damaged) {
    return next_.Push(pkt);
  }
  log_("Warning: stream " + std::to_string(inputIdx_) + ": dropped a damaged packet of " +
       std::to_string(pkt.Size()) + " bytes");
  pkt.Unref();
  return Flow{0, 0, 1};
}

}  // namespace remux
