#include "timeline_stage.h"

#include "ffmpeg/ffmpeg.h"

namespace remux {

static_assert(timeline::kNoTime == ffmpeg::NoTimestamp);

Flow TimelineStage::Push(ffmpeg::Packet& pkt) {
  ffmpeg::PacketTimestamps stamps = pkt.Timestamps();
  timeline::PacketTimes times{stamps.pts, stamps.dts, stamps.duration,
                              (stamps.flags & ffmpeg::PacketFlagKey) != 0};
  if (!tl_.Place(outStream_, times)) {
    pkt.Unref();
    return Flow{0, 0, 1};
  }
  stamps.pts = times.pts;
  stamps.dts = times.dts;
  stamps.duration = times.duration;
  pkt.SetTimestamps(stamps);
  pkt.SetStreamIndex(outStream_);
  return next_.Push(pkt);
}

}  // namespace remux
