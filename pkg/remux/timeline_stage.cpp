#include "timeline_stage.h"

#include <utility>

#include "ffmpeg/ffmpeg.h"

namespace remux {

// Times pass between the library and the timeline unconverted, so both must mark a missing time
// with the same value.
static_assert(timeline::kNoTime == ffmpeg::NoTimestamp);

timeline::StreamClock ClockOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                              ffmpeg::Rational inTimeBase, const ffmpeg::OutputFormat& of,
                              InputClock input) {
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
  if (clock.kind == timeline::Kind::Audio) {
    clock.equalTimesAllowed = of.AcceptsEqualTimestamps();
    if (of.StoresCodecDelay() && cp.InitialPadding() > 0 && cp.SampleRate() > 0) {
      clock.writerDelay = timeline::Rescale(
          cp.InitialPadding(), timeline::Rational{1, cp.SampleRate()}, clock.inTimeBase);
      clock.writerShifts = of.ShiftsForCodecDelay();
    }
    // The AVI writer puts audio chunks one after another, whatever their
    // times.
    clock.gapsLost = of.Name() == "avi";
    // Frames of a fixed number of samples, which AVI plays one after
    // another, take their times from their count (their bytes mislead
    // where the header states a constant bitrate for a variable one).
    clock.framesInSequence = input.audioInSequence && cp.FrameSize() > 0;
  }
  // Clocks that restart and jump (MPEG's) are the ones that wrap; other
  // readers may leave the bits at the library's default.
  if (input.discontinuous && is.TimestampBits() < 63) {
    clock.wrapTicks = timeline::Rescale(int64_t{1} << is.TimestampBits(), ToTimeline(is.TimeBase()),
                                        clock.inTimeBase);
  }
  return clock;
}

// The last stage of one route: its packets go into the shared stage as
// those of its output stream.
class TimelineStage::RouteInput final : public Stage {
 public:
  RouteInput(TimelineStage& shared, int outStream) : shared_(shared), outStream_(outStream) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override { return shared_.Push(outStream_, pkt); }
  [[nodiscard]] Flow Finish() override { return shared_.FinishRoute(); }

 private:
  TimelineStage& shared_;
  int outStream_;
};

std::unique_ptr<Stage> TimelineStage::Input(int outStream) {
  // Counts the routes that FinishRoute waits for. Inputs have to be made before the earlier ones
  // have all finished, or the count reaches zero and the timeline is flushed too soon.
  ++openRoutes_;
  return std::make_unique<RouteInput>(*this, outStream);
}

Flow TimelineStage::Push(int outStream, ffmpeg::Packet& pkt) {
  ffmpeg::PacketTimestamps stamps = pkt.Timestamps();
  timeline::PacketTimes times{stamps.pts, stamps.dts, stamps.duration, false,
                              (stamps.flags & ffmpeg::PacketFlagDiscard) != 0};
  // The common case: nothing held, and this packet placed at once (which
  // does not look at the keyframe bit).
  if (tl_.PlaceAtOnce(outStream, times)) {
    stamps.pts = times.pts;
    stamps.dts = times.dts;
    stamps.duration = times.duration;
    pkt.SetTimestamps(stamps);
    pkt.SetStreamIndex(outStream);
    return next_.Push(pkt);
  }
  times.keyframe = (stamps.flags & ffmpeg::PacketFlagKey) != 0;
  return Hold(outStream, pkt, times);
}

Flow TimelineStage::Hold(int outStream, ffmpeg::Packet& pkt, const timeline::PacketTimes& times) {
  const uint64_t id = nextId_++;
  ready_.clear();
  tl_.Add(outStream, id, times, ready_);
  if (held_.Empty() && ready_.size() == 1 && ready_.front().id == id) {
    return Deliver(ready_.front(), pkt);
  }
  if (!held_.Reserve()) {
    // Out of memory: the packet cannot wait. It is lost, and counted so;
    // the timeline hands its id back later with nothing held for it.
    pkt.Unref();
    Flow flow = Release();
    flow += Flow::Failed();
    return flow;
  }
  held_.Park(pkt, id);
  return Release();
}

Flow TimelineStage::Release() {
  Flow flow;
  for (const timeline::Placed& placed : ready_) {
    if (held_.Empty() || held_.FrontId() != placed.id) {
      continue;  // a packet that could not be held
    }
    flow += Deliver(placed, held_.Front());
    held_.PopFront();
  }
  ready_.clear();
  return flow;
}

Flow TimelineStage::Deliver(const timeline::Placed& placed, ffmpeg::Packet& pkt) {
  if (!placed.keep) {
    pkt.Unref();
    return Flow::Dropped();
  }
  ffmpeg::PacketTimestamps stamps = pkt.Timestamps();
  stamps.pts = placed.times.pts;
  stamps.dts = placed.times.dts;
  stamps.duration = placed.times.duration;
  pkt.SetTimestamps(stamps);
  pkt.SetStreamIndex(placed.stream);
  return next_.Push(pkt);
}

Flow TimelineStage::FinishRoute() {
  // Each route must finish exactly once. With two open, the first call leaves one and returns an
  // empty Flow, as the other route may still push; the second call flushes.
  if (--openRoutes_ > 0) {
    return Flow{};
  }
  // A packet that Hold delivers directly leaves its entry in ready_, which must not mix with the
  // flushed ones.
  ready_.clear();
  tl_.Flush(ready_);
  Flow flow = Release();
  flow += next_.Finish();
  return flow;
}

}  // namespace remux
