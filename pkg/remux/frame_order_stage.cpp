#include "frame_order_stage.h"

#include <string>
#include <utility>
#include <variant>

#include "ffmpeg/ffmpeg.h"

namespace remux {

namespace {

timeline::FrameKind KindOf(ffmpeg::PictureType type) {
  return type == ffmpeg::PictureTypeB ? timeline::FrameKind::Bidirectional
                                      : timeline::FrameKind::Reference;
}

}  // namespace

FrameOrderStage::FrameOrderStage(ffmpeg::FrameParser parser, const TimesRule& times, int inputIdx,
                                 LogFn log, Stage& next)
    : parser_(std::move(parser)),
      rule_(Rule::FrameTypes),
      inputIdx_(inputIdx),
      log_(std::move(log)),
      next_(next) {
  if (const auto* fill = std::get_if<MissingTimesFromFrameTypes>(&times)) {
    rule_ = Rule::MissingFromFrameTypes;
    fillOrder_ = timeline::FillOrder(fill->maxStep);
  } else if (const auto* counts = std::get_if<TimesFromOrderCounts>(&times)) {
    rule_ = Rule::OrderCounts;
    countOrder_ = timeline::CountOrder(counts->reorderDepth);
  }
}

Flow FrameOrderStage::Push(ffmpeg::Packet& pkt) {
  if (!derivesTimes_) {
    derivesTimes_ = rule_ == Rule::MissingFromFrameTypes || pkt.Pts() == ffmpeg::NoTimestamp;
  }
  if (!*derivesTimes_) {
    return next_.Push(pkt);
  }
  ++frames_;
  if (!waiting_.Reserve()) {  // out of memory: the packet cannot wait
    pkt.Unref();
    return Flow::Failed();
  }
  const int64_t dts = pkt.Dts();
  const int64_t duration = pkt.Duration();
  switch (rule_) {
    case Rule::FrameTypes:
      // The demuxer's guesses for some frames are replaced too, so that
      // every frame's times come from one rule.
      frameOrder_.Add(dts, duration, KindOf(parser_.FrameType(pkt)), times_);
      break;
    case Rule::MissingFromFrameTypes:
      fillOrder_.Add(pkt.Pts(), dts, duration, KindOf(parser_.FrameType(pkt)), times_);
      break;
    case Rule::OrderCounts: {
      const ffmpeg::PictureInfo picture = parser_.Picture(pkt);
      if (!picture.orderCount) {
        return counted_ ? StopCounting(pkt) : next_.Push(pkt);
      }
      counted_ = true;
      countOrder_.Add(dts, duration, *picture.orderCount, picture.restartsOrder, times_);
      break;
    }
  }
  waiting_.Park(pkt);
  return Release();
}

Flow FrameOrderStage::StopCounting(ffmpeg::Packet& pkt) {
  countOrder_.Finish(times_);
  Flow flow = Release();
  derivesTimes_ = false;
  log_("Warning: stream " + std::to_string(inputIdx_) + ": cannot read the order of frame " +
       std::to_string(frames_) + "; its times and those of later frames follow decode order");
  flow += next_.Push(pkt);
  return flow;
}

Flow FrameOrderStage::Finish() {
  Flow flow;
  if (derivesTimes_ && *derivesTimes_) {
    switch (rule_) {
      case Rule::FrameTypes:
        frameOrder_.Finish(times_);
        break;
      case Rule::MissingFromFrameTypes:
        fillOrder_.Finish(times_);
        break;
      case Rule::OrderCounts:
        countOrder_.Finish(times_);
        break;
    }
    flow = Release();
  }
  if (const long long late = countOrder_.LateFrames(); late > 0) {
    log_("Warning: stream " + std::to_string(inputIdx_) + ": " + std::to_string(late) +
         " frames came later than the stream's reorder delay allows and are shown late");
  }
  flow += next_.Finish();
  return flow;
}

Flow FrameOrderStage::Release() {
  Flow flow;
  for (const timeline::FrameTimes& frame : times_) {
    ffmpeg::Packet& pkt = waiting_.Front();
    ffmpeg::PacketTimestamps stamps = pkt.Timestamps();
    stamps.pts = frame.pts;
    stamps.dts = frame.dts;
    pkt.SetTimestamps(stamps);
    flow += next_.Push(pkt);
    waiting_.PopFront();
  }
  times_.clear();
  return flow;
}

}  // namespace remux
