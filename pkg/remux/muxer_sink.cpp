#include "muxer_sink.h"

#include <string>

namespace remux {

Flow MuxerSink::Push(ffmpeg::Packet& pkt) {
  const int64_t dts = pkt.Dts();
  const int stream = pkt.StreamIndex();
  // The muxer takes the packet's data, written or not.
  if (auto err = ofc_.WritePacket(pkt)) {
    log_("Warning: failed to write packet: " + err.Text());
    return Flow{0, 1, 0};
  }
  lastStream_ = stream;
  lastTime_ = dts;
  return Flow{1, 0, 0};
}

}  // namespace remux
