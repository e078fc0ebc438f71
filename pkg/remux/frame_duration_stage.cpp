#include "frame_duration_stage.h"

#include "ffmpeg/packet.h"
#include "timeline/timeline.h"

namespace remux {

Flow FrameDurationStage::Push(ffmpeg::Packet& pkt) {
  if (pkt.Duration() == 0) {
    if (const int64_t samples = parser_.FrameSamples(pkt); samples > 0) {
      ffmpeg::PacketTimestamps times = pkt.Timestamps();
      times.duration = timeline::Rescale(samples, timeline::Rational{1, sampleRate_},
                                         timeline::Rational{timeBase_.num, timeBase_.den});
      pkt.SetTimestamps(times);
    }
  }
  return next_.Push(pkt);
}

}  // namespace remux
