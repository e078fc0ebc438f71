#include "damage_gate.h"

#include <string>

namespace remux {

Flow DamageGate::Push(ffmpeg::Packet& pkt) {
  if ((pkt.Flags() & ffmpeg::PacketFlagCorrupt) == 0) {
    return next_.Push(pkt);
  }
  log_("Warning: stream " + std::to_string(inputIdx_) + ": dropped a damaged packet of " +
       std::to_string(pkt.Size()) + " bytes");
  pkt.Unref();
  return Flow{0, 0, 1};
}

}  // namespace remux
