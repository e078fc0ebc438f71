// Drops the video packets that the demuxer marks as damaged.
#pragma once

#include "stage.h"

namespace remux {

// A demuxer marks a packet damaged (ffmpeg::PacketFlagCorrupt) when it
// could not read all of it: a frame cut short by the end of the data (a
// file cut partway, its last chunk incomplete) or one that lost the bytes
// of MPEG-TS packets that never arrived (a recording whose signal dropped).
// Decoders meet errors in such a frame, so the gate drops it, after a
// warning, as mkvmerge does; the frames around it are copied.
class DamageGate final : public Stage {
 public:
  // `inputIdx` names the stream in warnings.
  DamageGate(int inputIdx, LogFn log, Stage& next) : inputIdx_(inputIdx), log_(log), next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override { return next_.Finish(); }

 private:
  int inputIdx_;
  LogFn log_;
  Stage& next_;
};

}  // namespace remux
