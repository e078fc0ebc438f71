#include "filter_stage.h"

#include <string>

namespace remux {

Flow FilterStage::Push(ffmpeg::Packet& pkt) {
  if (pkt.Size() == 0) {
    pkt.Unref();
    return Flow::Dropped();
  }
  // The filter takes the packet's data, also when it fails.
  if (auto err = filter_.SendPacket(pkt)) {
    pkt.Unref();
    log_("Warning: failed to filter packet: " + err.Text());
    return Flow::Failed();
  }
  ++pending_;
  return Drain();
}

Flow FilterStage::Finish() {
  Flow flow;
  if (auto err = filter_.SendEndOfStream()) {
    log_("Warning: failed to filter packet: " + err.Text());
    flow += Lost();
  } else {
    flow += Drain();
  }
  flow += next_.Finish();
  return flow;
}

Flow FilterStage::Lost() {
  const long long lost = pending_ > 0 ? pending_ : 1;
  pending_ = 0;
  return Flow::Failed(lost);
}

Flow FilterStage::Drain() {
  Flow flow;
  for (;;) {
    const ffmpeg::Error err = filter_.ReceivePacket(out_);
    if (ffmpeg::IsTryAgain(err) || ffmpeg::IsEndOfFile(err)) {
      return flow;
    }
    if (err) {
      log_("Warning: failed to filter packet: " + err.Text());
      flow += Lost();
      return flow;
    }
    pending_ = 0;
    flow += next_.Push(out_);
  }
}

}  // namespace remux
