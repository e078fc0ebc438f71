#include "muxer_sink.h"

#include <string>

namespace remux {

// Kept out of Push, so that the path every packet takes saves no registers
// for building a message.
[[gnu::cold, gnu::noinline]] Flow MuxerSink::WriteFailed(const ffmpeg::Error& err) {
  if (ofc_.OutputFailed()) {
    if (!outputError_) {
      outputError_ = err;
    }
  } else {
    log_("Warning: failed to write packet: " + err.Text());
  }
  return Flow::Failed();
}

Flow MuxerSink::Push(ffmpeg::Packet& pkt) {
  // The muxer takes the packet's data, written or not.
  if (auto err = ofc_.WritePacket(pkt)) {
    return WriteFailed(err);
  }
  return Flow::Written();
}

}  // namespace remux
