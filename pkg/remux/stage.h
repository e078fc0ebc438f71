// One step of a stream's packet path, from the packet read to the muxer.
// Every step has the same shape: packets go in one at a time through Push,
// the end of the stream through Finish, and each says what became of the
// packets in one Flow. A stage passes what it can to the next stage it was
// built with, so that a chain of stages is one call deep per stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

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

  [[nodiscard]] static constexpr Flow Written(long long packets = 1) { return Flow{packets, 0, 0}; }
  [[nodiscard]] static constexpr Flow Failed(long long packets = 1) { return Flow{0, packets, 0}; }
  [[nodiscard]] static constexpr Flow Dropped(long long packets = 1) { return Flow{0, 0, packets}; }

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
using LogFn = std::function<void(std::string_view line)>;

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

// Packets that wait inside a stage, in the order they came, each under an
// id of the stage's choosing, and blank packet objects for the next ones,
// so that waiting allocates only while the queue grows past its longest.
class PacketQueue {
 public:
  // Makes sure that the next Park needs no allocation; false when no packet
  // object could be had (out of memory).
  [[nodiscard]] bool Reserve() {
    if (spare_.empty()) {
      ffmpeg::Packet blank = ffmpeg::AllocPacket();
      if (!blank) {
        return false;
      }
      spare_.push_back(std::move(blank));
    }
    return true;
  }
  // Moves `pkt`'s data to the back of the queue, leaving `pkt` blank. Only
  // after a Reserve that returned true.
  void Park(ffmpeg::Packet& pkt, uint64_t id = 0) {
    ffmpeg::Packet parked = std::move(spare_.back());
    spare_.pop_back();
    parked.MoveRefFrom(pkt);
    waiting_.push_back(Entry{id, std::move(parked)});
  }
  [[nodiscard]] bool Empty() const { return waiting_.empty(); }
  [[nodiscard]] std::size_t Size() const { return waiting_.size(); }
  [[nodiscard]] uint64_t FrontId() const { return waiting_.front().id; }
  [[nodiscard]] ffmpeg::Packet& Front() { return waiting_.front().pkt; }
  // Takes off the front packet, which its taker has left blank, and keeps
  // its object for a later Park.
  void PopFront() {
    spare_.push_back(std::move(waiting_.front().pkt));
    waiting_.pop_front();
  }

 private:
  struct Entry {
    uint64_t id;
    ffmpeg::Packet pkt;
  };
  std::deque<Entry> waiting_;
  std::vector<ffmpeg::Packet> spare_;
};

}  // namespace remux
