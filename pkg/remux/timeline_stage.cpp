#include "timeline_stage.h"

#include "ffmpeg/ffmpeg.h"

namespace remux {

static_assert(timeline::kNoTime == ffmpeg::NoTimestamp);

timeline::StreamClock ClockOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                              ffmpeg::Rational inTimeBase) {
  timeline::StreamClock clock;
  switch (cp.CodecType()) {
    case ffmpeg::CodecTypeVideo:
      clock.kind = timeline::Kind::Video;
      break;
    case ffmpeg::CodecTypeAudio:
      clock.kind = timeline::Kind::Audio;
      break;
    default:
      clock.kind = timeline::Kind::Other;
      break;
  }
  clock.inTimeBase = ToTimeline(inTimeBase);
  clock.start = is.StartTime();
  const ffmpeg::Rational rate = is.AvgFrameRate().num > 0 ? is.AvgFrameRate() : is.RFrameRate();
  clock.frameRate = ToTimeline(rate);
  clock.reorderDelay = cp.VideoDelay();
  clock.sampleRate = cp.SampleRate();
  clock.frameSamples = cp.FrameSize();
  return clock;
}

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
