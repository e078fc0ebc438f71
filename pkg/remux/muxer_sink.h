// The end of every route: the output's muxer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "stage.h"

namespace remux {

// Writes each packet to the output, in the output stream and time base it
// already carries; a packet without bytes is dropped, uncounted. One sink serves every route of an
// output. A packet the muxer refuses (bad timestamps, invalid data) is lost, after a warning; the
// copy goes on. Once the output itself has failed (a full disk, an I/O error, a pipe whose reader
// went away), no later write can succeed: the sink says so (OutputError) and warns of nothing, and
// the run stops.
//
// A writer that gathers several frames of a stream into one unit with one
// time (MPEG-TS gathers audio frames into one PES packet, and readers time
// every frame after the first from that one) would give the frames after a
// gap in the stream's times the times before it: for the output streams
// named in `gathered`, the sink has the writer end what it gathered where
// a packet does not start where its predecessor ended.
class MuxerSink final : public Stage {
 public:
  MuxerSink(ffmpeg::OutputFormatContext& ofc, LogFn log, const std::vector<int>& gathered = {});

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  // Nothing is held: the output's trailer is written by its owner.
  [[nodiscard]] Flow Finish() override { return Flow{}; }

  // The first write's error once the output has failed; no error before.
  [[nodiscard]] const ffmpeg::Error& OutputError() const { return outputError_; }

 private:
  // The way of a packet that failed to be written.
  [[nodiscard]] Flow WriteFailed(const ffmpeg::Error& err);
  // Has the writer end what it gathered for `pkt`'s stream where `pkt`
  // does not start where its predecessor ended.
  void EndGatheredAtGap(const ffmpeg::Packet& pkt);

  // Per output stream: whether its frames are gathered, and where its
  // latest packet ended (kNoTimestamp: unknown).
  struct Gathered {
    bool watched = false;
    int64_t end = ffmpeg::NoTimestamp;
  };
  std::vector<Gathered> gathered_;

  ffmpeg::OutputFormatContext& ofc_;
  LogFn log_;
  ffmpeg::Error outputError_;
};

}  // namespace remux
