#include "muxer_sink.h"

#include <climits>
#include <string>
#include <utility>

namespace remux {

MuxerSink::MuxerSink(ffmpeg::OutputFormatContext& ofc, LogFn log, const std::vector<int>& gathered)
    : ofc_(ofc), log_(std::move(log)) {
  for (const int stream : gathered) {
    if (stream >= 0) {
      if (static_cast<size_t>(stream) >= gathered_.size()) {
        gathered_.resize(static_cast<size_t>(stream) + 1);
      }
      gathered_[static_cast<size_t>(stream)].watched = true;
    }
  }
}

void MuxerSink::EndGatheredAtGap(const ffmpeg::Packet& pkt) {
  const auto idx = static_cast<size_t>(pkt.StreamIndex());
  if (idx >= gathered_.size() || !gathered_[idx].watched) {
    return;
  }
  Gathered& g = gathered_[idx];
  const int64_t dts = pkt.Dts();
  // Times a tick apart are the rounding of the output's ticks.
  if (g.end != ffmpeg::NoTimestamp && dts != ffmpeg::NoTimestamp &&
      (dts > g.end + 1 || dts < g.end - 1)) {
    if (auto err = ofc_.WriteGathered()) {
      if (ofc_.OutputFailed()) {
        if (!outputError_) {
          outputError_ = err;
        }
      } else {
        log_("Warning: failed to write packet: " + err.Text());
      }
    }
  }
  const int64_t duration = pkt.Duration();
  g.end = dts == ffmpeg::NoTimestamp || duration <= 0 || dts >= INT64_MAX - duration
              ? ffmpeg::NoTimestamp
              : dts + duration;
}

// Kept out of Push, so that the path every packet takes saves no registers
// for building a message.
[[gnu::cold, gnu::noinline]] Flow MuxerSink::WriteFailed(const ffmpeg::Error& err) {
  if (ofc_.OutputFailed()) {
    if (!outputError_) {
      outputError_ = err;
    }
  } else {
    log_("Warning: failed to write packet: " + err.Text());
  }
  return Flow::Failed();
}

Flow MuxerSink::Push(ffmpeg::Packet& pkt) {
  // A packet without bytes holds nothing to play, and a writer stores it
  // as nothing a reader can read (an empty block, a sample of no size).
  if (pkt.Size() == 0) {
    pkt.Unref();
    return Flow::Dropped();
  }
  if (!gathered_.empty()) {
    EndGatheredAtGap(pkt);
  }
  // The muxer takes the packet's data, written or not.
  if (auto err = ofc_.WritePacket(pkt)) {
    return WriteFailed(err);
  }
  return Flow::Written();
}

}  // namespace remux
