// Watches the bytes of an MPEG-TS input as its reader reads them, once and
// in order, and keeps what the remux decides from later without reading
// the input again: where a recording put after another begins, the bytes
// of the latest video PES packets (which a PMT change can leave inside the
// demuxer, or split between frames), and the packet that the end of the
// input cuts short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "ts.h"

namespace bitstream {

class TsWatch {
 public:
  TsWatch();
  // Its PIDs point into the PES packets it keeps, which a move takes along
  // and a copy would not.
  TsWatch(const TsWatch&) = delete;
  TsWatch& operator=(const TsWatch&) = delete;
  TsWatch(TsWatch&&) = default;
  TsWatch& operator=(TsWatch&&) = default;

  // Takes bytes read at byte `pos` of the input. Only bytes that continue
  // those taken before count: a read of bytes taken already, or one ahead
  // of them (a seek to the end and back), changes nothing.
  void Take(int64_t pos, std::span<const uint8_t> bytes);
  // The input ended at byte `pos`; counts where that continues the bytes
  // taken.
  void End(int64_t pos);

  // Returns false once the first bytes showed no TS packets: nothing is
  // watched then.
  [[nodiscard]] bool Watching() const { return !off_; }
  // Returns true once the end of the input was taken.
  [[nodiscard]] bool Ended() const { return ended_; }
  // Returns the PID whose PES packet the input's end cut short (the input
  // ends inside a TS packet that continues a PES packet); -1 when there is
  // none or the end has not come.
  [[nodiscard]] int CutPid() const { return cutPid_; }
  // Returns true when the TS packet whose sync byte is at `pos` is the
  // first of its PID in a recording put after another. Such a recording
  // begins with its tables (a PAT whose counter is 0 comes before any of
  // its elementary streams), every PID's first packet in it starts a PES
  // packet or a section with its counter at 0, and something breaks there:
  // a PID's continuity counter (any PID's: one whose counter stood at 15
  // goes on to 0), the PCR, or a discontinuity flag. A loss of signal
  // inside one recording resumes with counters that go on from where they
  // were, most of them not at 0.
  [[nodiscard]] bool StartsRecording(int64_t pos) const;
  // A video PES packet (stream ids 0xE0 to 0xEF) of unbounded length,
  // which only the next one's start on its PID ends, as the watch keeps it.
  struct Pes {
    int64_t pos = -1;  // where its first TS packet's sync byte is
    int pid = -1;
    // All of it was taken: a unit began on its PID since, or the input
    // ended.
    bool ended = false;
    // No packet of its PID was lost inside it (with one lost, `bytes`
    // stop before the loss).
    bool whole = false;
    std::span<const uint8_t> bytes;  // header included
  };
  // The video PES packets of unbounded length kept, in the order they
  // began: each of those that began at or after the position last given
  // to Release, and none that began more than a few megabytes of input
  // before the bytes last taken. Views are valid until the next Take or
  // Release.
  [[nodiscard]] size_t KeptPes() const { return kept_.size(); }
  // `index` < KeptPes().
  [[nodiscard]] Pes KeptPesAt(size_t index) const;
  // Returns the index of the first kept PES packet that begins after
  // `pos`; KeptPes() when none does.
  [[nodiscard]] size_t FirstKeptPesAfter(int64_t pos) const;
  // Returns the index of the kept PES packet that begins at `pos`; none
  // when no kept one does.
  [[nodiscard]] std::optional<size_t> KeptPesStartingAt(int64_t pos) const;
  // The reader needs no PES packet that began before `pos` any more.
  void Release(int64_t pos);

 private:
  struct Kept {
    int64_t pos = -1;
    int pid = -1;
    bool ended = false;
    bool whole = true;
    std::vector<uint8_t> bytes;
  };
  struct PidState {
    int counter = -1;      // the last continuity counter, -1 before any
    int candidate = -1;    // the candidate whose first packet of the PID came
    bool counted = false;  // among the PIDs of PES packets or of sections
    std::optional<int64_t> pcr;
    // The kept PES packet in progress on the PID, while its bytes are
    // taken (it is kept, and whole); null otherwise. A deque's elements
    // stay where they are while others come and go at its ends.
    Kept* kept = nullptr;
  };
  // A packet whose counter starts at 0 with a unit, which may begin a
  // recording, while the first packets of its PIDs come.
  struct Candidate {
    int id = -1;
    bool open = false;       // no PID's first packet since went on from before
    bool broken = false;     // something broke at a first packet since
    bool confirmed = false;  // a recording starts at it
    bool sawPat = false;
    size_t pesPids = 0;      // the PIDs that had begun PES packets before it
    size_t sectionPids = 0;  // and sections
    size_t pesFirsts = 0;    // the PIDs whose first packet since began one
    size_t sectionFirsts = 0;
    int64_t firstPacket = 0;
    std::vector<int64_t> firstStarts;
  };

  void Learn(std::span<const uint8_t> bytes);
  // Tells the framing from the bytes gathered and takes them as the input's
  // first; false, with the watch off, where they are no MPEG-TS.
  bool TakeHead();
  void Unit(int64_t pos, std::span<const uint8_t> unit);
  void Packet(int64_t syncPos, const TsPacket& ts);
  void Confirm();
  PidState& State(int pid);
  // Keeps the PES packet that begins at `syncPos` on the PID of `state`.
  void Keep(PidState& state, int64_t syncPos, int pid);
  // Ends the kept PES packet in progress on the PID of `state`, if any.
  void EndKept(PidState& state);
  // Drops the oldest kept PES packets that the reader released or that
  // lie too far behind the bytes taken.
  void DropKept();

  std::optional<TsFraming> framing_;
  bool off_ = false;
  bool ended_ = false;
  int cutPid_ = -1;
  int64_t next_ = 0;            // the first byte not taken yet
  std::vector<uint8_t> head_;   // the first bytes, until they show the framing
  std::vector<uint8_t> carry_;  // a unit that the last bytes taken began
  std::vector<int16_t> index_;  // PID to its place in states_, -1 for none
  std::vector<PidState> states_;
  size_t pesPids_ = 0;
  size_t sectionPids_ = 0;
  int64_t packets_ = 0;
  Candidate candidate_;
  std::vector<int64_t> recordingStarts_;  // ascending
  std::deque<Kept> kept_;
  int64_t released_ = -1;
  std::vector<std::vector<uint8_t>> spare_;  // buffers of dropped ones, for reuse
  size_t spareBytes_ = 0;                    // their capacity
};

}  // namespace bitstream
