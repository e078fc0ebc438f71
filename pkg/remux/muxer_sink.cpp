#include "muxer_sink.h"

#include <string>

namespace remux {

namespace {

// Kept out of Push, so that the path every packet takes saves no registers
// for building a message.
[[gnu::cold, gnu::noinline]] Flow WriteFailed(const ffmpeg::Error& err, const LogFn& log) {
  log("Warning: failed to write packet: " + err.Text());
  return Flow::Failed();
}

}  // namespace

Flow MuxerSink::Push(ffmpeg::Packet& pkt) {
  // The muxer takes the packet's data, written or not.
  if (auto err = ofc_.WritePacket(pkt)) {
    return WriteFailed(err, log_);
  }
  return Flow::Written();
}

}  // namespace remux
