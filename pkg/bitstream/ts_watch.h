// Watches the bytes of an MPEG-TS input as its reader reads them, once and
// in order, and keeps what the remux decides from later without reading
// the input again: where a recording put after another begins, the PES
// packet that a PMT change leaves unfinished, and the packet that the end
// of the input cuts short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ts.h"

namespace bitstream {

class TsWatch {
 public:
  TsWatch();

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
  // Returns the PID of the TS packet at `pos` that started a PES packet of
  // unbounded length, among the last few thousand; -1 when not known.
  [[nodiscard]] int PidOfPesStart(int64_t pos) const;

  // Returns true when a PES packet of unbounded length began on `pid`
  // after byte `from` and before byte `to`, among the last few thousand.
  [[nodiscard]] bool PesStartedBetween(int pid, int64_t from, int64_t to) const;

  // A PES packet of unbounded length (video) in progress: where its first
  // TS packet's sync byte is, and its bytes so far, header included.
  struct Pes {
    int64_t pos = -1;
    std::span<const uint8_t> bytes;
  };
  // Returns the PES packet of unbounded length that `pid` has begun and
  // not ended, when its bytes were taken whole.
  [[nodiscard]] std::optional<Pes> PesInProgress(int pid) const;

 private:
  struct PidState {
    int counter = -1;      // the last continuity counter, -1 before any
    int candidate = -1;    // the candidate whose first packet of the PID came
    bool counted = false;  // among the PIDs of PES packets or of sections
    std::optional<int64_t> pcr;
    int64_t pesPos = -1;
    bool keepBytes = false;  // the PES in progress is of unbounded length
    bool whole = false;      // and its bytes were all taken
    std::vector<uint8_t> pes;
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
  struct Start {
    int64_t pos;
    int pid;
  };
  std::vector<Start> starts_;  // a ring of the latest PES starts
  size_t nextStart_ = 0;
};

}  // namespace bitstream
