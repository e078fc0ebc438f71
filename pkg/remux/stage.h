// One step of a stream's packet path, from the packet read to the muxer.
// Every step has the same shape: packets go in one at a time through Push,
// the end of the stream through Finish, and each says what became of the
// packets in one Flow. A stage passes what it can to the next stage it was
// built with, so that a chain of stages is one call deep per stage.
#pragma once

#include <string_view>

#include "ffmpeg/packet.h"

namespace remux {

// What became of the packets pushed into a stage, counted where it
// happened: written and failed at the muxer, dropped by the stage that
// dropped them.
struct Flow {
  long long written = 0;  // reached the muxer and were written
  long long failed = 0;   // meant for the output and lost: refused by the
                          // muxer, or lost in a stage that failed
  long long dropped = 0;  // left out on purpose: they hold nothing to play

  Flow& operator+=(const Flow& other) {
    written += other.written;
    failed += other.failed;
    dropped += other.dropped;
    return *this;
  }
  // The packets that the report counts: those that reached the muxer, or
  // would have but for a failure.
  [[nodiscard]] long long Counted() const { return written + failed; }

  friend bool operator==(const Flow&, const Flow&) = default;
};

// Receives the warning lines of the stages (a line without its newline).
using LogFn = void (*)(std::string_view line);

class Stage {
 public:
  Stage() = default;
  virtual ~Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Takes `pkt`'s data in all cases, success or failure, and leaves the
  // handle blank but usable (the read loop fills the same packet again).
  // The handle may come back holding another packet object of the stage's:
  // callers rely only on its being blank.
  [[nodiscard]] virtual Flow Push(ffmpeg::Packet& pkt) = 0;
  // Ends the stream: passes on what the stage still holds, then finishes
  // the next stage.
  [[nodiscard]] virtual Flow Finish() = 0;
};

}  // namespace remux
