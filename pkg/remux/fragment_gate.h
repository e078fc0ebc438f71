// Drops the packets at the ends of an audio stream that hold no whole frame.
#pragma once

#include <utility>

#include <string>

#include "ffmpeg/ffmpeg.h"
#include "stage.h"

namespace remux {

// AVI and WAV store MPEG audio and AC-3 in chunks that need not begin or end
// with a frame; the demuxer then finds the frames with the library's parser
// and hands out the bytes before the first frame, and a last frame cut
// short, as packets of their own. Decoders reject such data, and containers
// that store one frame per packet would store it as a frame, so the gate
// drops them, after a warning. A last frame cut short that begins with its
// header is kept where its decoder plays it (MPEG audio,
// ffmpeg::DecodesCutFrame).
//
// Only the ends are tested, where the splitting leaves fragments: packets
// until the first that holds a whole frame, and the last one. To know which
// packet is the last, the gate holds each packet back until the next one
// arrives and takes its place; the packets in between go untested, at no
// cost. Should a test itself fail, the gate opens for good, after a
// warning: every packet of the stream is then copied.
class FragmentGate final : public Stage {
 public:
  // `codec` describes the stream (its frames must be self-delimited,
  // ffmpeg::CodecParameters::FramesSelfDelimited); `inputIdx` names the
  // stream in warnings.
  FragmentGate(ffmpeg::CodecParameters codec, int inputIdx, LogFn log, Stage& next)
      : codec_(codec),
        inputIdx_(inputIdx),
        held_(ffmpeg::AllocPacket()),
        log_(std::move(log)),
        next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override;

 private:
  enum class State {
    Testing,  // no whole frame seen yet
    Holding,  // held_ holds the latest packet
    Open,     // a test failed: packets pass untested
  };

  // Returns true when `pkt` holds a whole frame, or when the test fails
  // (the gate then opens); false, after a warning, for a fragment.
  [[nodiscard]] bool HoldsWholeFrame(const ffmpeg::Packet& pkt);
  // Opens the gate for good after a warning that says why.
  void Open(const std::string& why);

  ffmpeg::CodecParameters codec_;
  int inputIdx_;
  ffmpeg::Packet held_;
  LogFn log_;
  Stage& next_;
  State state_ = State::Testing;
};

}  // namespace remux
