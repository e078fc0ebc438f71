#include "frame_order_stage.h"

#include "ffmpeg/ffmpeg.h"

namespace remux {

Flow FrameOrderStage::Push(ffmpeg::Packet& pkt) {
  if (!derivesTimes_) {
    derivesTimes_ = pkt.Pts() == ffmpeg::NoTimestamp;
  }
  if (!*derivesTimes_) {
    return next_.Push(pkt);
  }
  ffmpeg::Packet parked;
  if (!spare_.empty()) {
    parked = std::move(spare_.back());
    spare_.pop_back();
  } else {
    parked = ffmpeg::AllocPacket();
  }
  if (!parked) {  // out of memory: the packet cannot wait
    pkt.Unref();
    return Flow{0, 1, 0};
  }
  // The demuxer's guesses for some frames are replaced too, so that every
  // frame's times come from one rule.
  const timeline::FrameKind kind = parser_.FrameType(pkt) == ffmpeg::PictureTypeB
                                       ? timeline::FrameKind::Bidirectional
                                       : timeline::FrameKind::Reference;
  order_.Add(pkt.Dts(), pkt.Duration(), kind, times_);
  parked.MoveRefFrom(pkt);
  waiting_.push_back(std::move(parked));
  return Release();
}

Flow FrameOrderStage::Finish() {
  order_.Finish(times_);
  Flow flow = Release();
  flow += next_.Finish();
  return flow;
}

Flow FrameOrderStage::Release() {
  Flow flow;
  for (const timeline::FrameTimes& frame : times_) {
    ffmpeg::Packet& pkt = waiting_.front();
    ffmpeg::PacketTimestamps stamps = pkt.Timestamps();
    stamps.pts = frame.pts;
    stamps.dts = frame.dts;
    pkt.SetTimestamps(stamps);
    flow += next_.Push(pkt);
    spare_.push_back(std::move(pkt));
    waiting_.pop_front();
  }
  times_.clear();
  return flow;
}

}  // namespace remux
