#include "latm_stage.h"

#include <string>

namespace remux {

Flow LatmStage::Push(ffmpeg::Packet& pkt) {
  if (const ffmpeg::Error err = unwrapper_.Unwrap(pkt)) {
    log_("Warning: stream " + std::to_string(inputIdx_) + ": dropped a LATM packet of " +
         std::to_string(pkt.Size()) + " bytes: " + err.Text());
    pkt.Unref();
    return Flow::Dropped();
  }
  return next_.Push(pkt);
}

}  // namespace remux
