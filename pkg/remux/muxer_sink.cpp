#include "muxer_sink.h"

#include <string>

namespace remux {

namespace {

// Kept out of Push, so that the path every packet takes saves no registers
// for building a message.
[[gnu::cold, gnu::noinline]] Flow Refused(const ffmpeg::Error& err, LogFn log) {
  log("Warning: failed to write packet: " + err.Text());
  return Flow{0, 1, 0};
}

}  // namespace

Flow MuxerSink::Push(ffmpeg::Packet& pkt) {
  // The muxer takes the packet's data, written or not.
  if (auto err = ofc_.WritePacket(pkt)) {
    return Refused(err, log_);
  }
  return Flow{1, 0, 0};
}

}  // namespace remux
