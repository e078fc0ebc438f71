#include "latm_stage.h"

#include <string>

namespace remux {

Flow LatmStage::Push(ffmpeg::Packet& pkt) {
  if (configurationChanged_) {
    pkt.Unref();
    return Flow::Dropped();
  }
  if (const ffmpeg::Error err = unwrapper_.Unwrap(pkt)) {
    if (err == ffmpeg::ErrLatmConfigChanged) {
      configurationChanged_ = true;
      if (changed_) {
        changed_();
      }
      pkt.Unref();
      return Flow::Dropped();
    }
    log_("Warning: stream " + std::to_string(inputIdx_) + ": dropped a LATM packet of " +
         std::to_string(pkt.Size()) + " bytes: " + err.Text());
    pkt.Unref();
    return Flow::Dropped();
  }
  return next_.Push(pkt);
}

}  // namespace remux
