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

FrameOrderStage::Order FrameOrderStage::OrderFor(const TimesRule& times) {
  if (const auto* fill = std::get_if<MissingTimesFromFrameTypes>(&times)) {
    return timeline::FillOrder(fill->maxStep);
  }
  if (const auto* counts = std::get_if<TimesFromOrderCounts>(&times)) {
    return timeline::CountOrder(counts->reorderDepth);
  }
  return timeline::FrameOrder();
}

FrameOrderStage::FrameOrderStage(ffmpeg::FrameParser parser, const TimesRule& times, int inputIdx,
                                 LogFn log, Stage& next)
    : parser_(std::move(parser)),
      order_(OrderFor(times)),
      inputIdx_(inputIdx),
      log_(std::move(log)),
      next_(next) {}

Flow FrameOrderStage::Push(ffmpeg::Packet& pkt) {
  if (!derivesTimes_) {
    derivesTimes_ =
        std::holds_alternative<timeline::FillOrder>(order_) || pkt.Pts() == ffmpeg::NoTimestamp;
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
  if (auto* frameOrder = std::get_if<timeline::FrameOrder>(&order_)) {
    // The demuxer's guesses for some frames are replaced too, so that every
    // frame's times come from one rule.
    frameOrder->Add(dts, duration, KindOf(parser_.FrameType(pkt)), times_);
  } else if (auto* fillOrder = std::get_if<timeline::FillOrder>(&order_)) {
    fillOrder->Add(pkt.Pts(), dts, duration, KindOf(parser_.FrameType(pkt)), times_);
  } else {
    const ffmpeg::PictureInfo picture = parser_.Picture(pkt);
    if (!picture.orderCount) {
      return counted_ ? StopCounting(pkt) : next_.Push(pkt);
    }
    counted_ = true;
    std::get<timeline::CountOrder>(order_).Add(dts, duration, *picture.orderCount,
                                               picture.restartsOrder, times_);
  }
  waiting_.Park(pkt);
  return Release();
}

Flow FrameOrderStage::StopCounting(ffmpeg::Packet& pkt) {
  std::get<timeline::CountOrder>(order_).Finish(times_);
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
    std::visit([this](auto& order) { order.Finish(times_); }, order_);
    flow = Release();
  }
  if (const auto* countOrder = std::get_if<timeline::CountOrder>(&order_);
      countOrder != nullptr && countOrder->LateFrames() > 0) {
    const long long late = countOrder->LateFrames();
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
