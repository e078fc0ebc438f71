#include "ts_watch.h"

#include <algorithm>

#include "bits.h"
#include "timestamps.h"

namespace bitstream {

namespace {

// Enough for two units of the longest framing and the sync byte after.
constexpr size_t kFramingBytes = 3 * 204;
constexpr size_t kPids = 8192;
// Video PES packets are kept while they began no further back than this
// from the bytes taken (the demuxer's probe reads up to 5 MB ahead of the
// first packet it hands out), and no more of them than this.
constexpr int64_t kKeptBehind = int64_t{8} << 20;
constexpr size_t kKeptMost = 8192;
// The buffers of dropped ones wait for the next ones while they hold no
// more than this: a block read ahead begins dozens of small ones at once.
constexpr size_t kSpareBytes = size_t{1} << 20;
// The standard asks for a PCR at least every 0.1 s: a step back, or on by
// more (in 90 kHz ticks), breaks the clock.
constexpr int64_t kMaxPcrStep = 90000 / 10;
// A candidate whose PIDs have not all come back after this many packets
// stands or falls by those that came.
constexpr int64_t kCandidatePackets = 8192;

}  // namespace

TsWatch::TsWatch() : index_(kPids, -1) {}

TsWatch::PidState& TsWatch::State(int pid) {
  int16_t& at = index_[static_cast<size_t>(pid)];
  if (at < 0) {
    at = static_cast<int16_t>(states_.size());
    states_.emplace_back();
  }
  return states_[static_cast<size_t>(at)];
}

void TsWatch::Take(int64_t pos, std::span<const uint8_t> bytes) {
  if (off_ || ended_ || bytes.empty() || pos > next_) {
    return;
  }
  const auto seen = static_cast<size_t>(next_ - pos);
  if (seen >= bytes.size()) {
    return;
  }
  bytes = bytes.subspan(seen);
  if (!framing_) {
    Learn(bytes);
    return;
  }
  const size_t stride = framing_->stride;
  // The unit begun in the bytes before.
  if (!carry_.empty()) {
    const size_t more = std::min(stride - carry_.size(), bytes.size());
    carry_.insert(carry_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(more));
    next_ += static_cast<int64_t>(more);
    bytes = bytes.subspan(more);
    if (carry_.size() < stride) {
      return;
    }
    Unit(next_ - static_cast<int64_t>(stride), carry_);
    carry_.clear();
  }
  while (bytes.size() >= stride) {
    Unit(next_, bytes.first(stride));
    next_ += static_cast<int64_t>(stride);
    bytes = bytes.subspan(stride);
  }
  carry_.assign(bytes.begin(), bytes.end());
  next_ += static_cast<int64_t>(bytes.size());
}

void TsWatch::Learn(std::span<const uint8_t> bytes) {
  const size_t more = std::min(kFramingBytes - head_.size(), bytes.size());
  head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(more));
  const int64_t headEnd = next_ + static_cast<int64_t>(more);
  if (head_.size() < kFramingBytes) {
    next_ = headEnd;
    return;
  }
  if (TakeHead()) {
    Take(next_, bytes.subspan(more));
  }
}

bool TsWatch::TakeHead() {
  framing_ = FramingOf(head_);
  if (!framing_) {
    off_ = true;
    return false;
  }
  // The head goes in as the input's first bytes.
  const std::vector<uint8_t> head = std::move(head_);
  head_.clear();
  next_ = 0;
  Take(0, head);
  return true;
}

void TsWatch::End(int64_t pos) {
  if (off_ || ended_ || pos != next_) {
    return;
  }
  // Fewer bytes than the framing is told by: the packets there are.
  if (!framing_ && !TakeHead()) {
    return;
  }
  ended_ = true;
  const size_t sync = framing_->syncOffset;
  // A cut packet that starts a PES packet ends none: the one before it on
  // its PID ended whole.
  if (carry_.size() >= sync + 3 && carry_[sync] == kTsSync && (carry_[sync + 1] & 0x40) == 0) {
    cutPid_ = ((carry_[sync + 1] & 0x1F) << 8) | carry_[sync + 2];
  }
}

void TsWatch::Unit(int64_t pos, std::span<const uint8_t> unit) {
  const size_t sync = framing_->syncOffset;
  // Nearly every packet: payload only, inside a unit, its counter one on
  // from before, with no candidate waiting for first packets. Only its
  // counter and the bytes of a PES packet kept change.
  const uint8_t* p = unit.data() + sync;
  if (!candidate_.open && p[0] == kTsSync && (p[1] & 0xC0) == 0 && (p[3] & 0x30) == 0x10) {
    const int16_t at = index_[static_cast<size_t>(((p[1] & 0x1F) << 8) | p[2])];
    if (at >= 0) {
      PidState& state = states_[static_cast<size_t>(at)];
      const int counter = p[3] & 0x0F;
      if (state.counter >= 0 && counter == ((state.counter + 1) & 0x0F)) {
        state.counter = counter;
        ++packets_;
        if (state.kept) {
          state.kept->bytes.insert(state.kept->bytes.end(), p + 4, p + kTsPacketBytes);
        }
        return;
      }
    }
  }
  const auto [ts, status] = ReadTsPacket(unit.subspan(sync, kTsPacketBytes));
  if (!status.ok() || ts.pid == kNullPid) {
    return;
  }
  Packet(pos + static_cast<int64_t>(sync), ts);
}

void TsWatch::Confirm() {
  candidate_.confirmed = true;
  recordingStarts_.insert(recordingStarts_.end(), candidate_.firstStarts.begin(),
                          candidate_.firstStarts.end());
  candidate_.firstStarts.clear();
}

void TsWatch::Packet(int64_t syncPos, const TsPacket& ts) {
  PidState& state = State(ts.pid);
  // A packet with payload goes on from the counter before; one without
  // payload, or the one repeat the standard allows, keeps it.
  bool broken =
      ts.discontinuity || (state.counter >= 0 && ts.counter != state.counter &&
                           !(ts.hasPayload && ts.counter == ((state.counter + 1) & 0x0F)));
  state.counter = ts.counter;
  if (ts.pcr) {
    if (state.pcr) {
      const int64_t step = UnwrapMpegTimestamp(*ts.pcr, *state.pcr) - *state.pcr;
      broken = broken || step < 0 || step > kMaxPcrStep;
    }
    state.pcr = ts.pcr;
  }
  const std::span<const uint8_t> p = ts.payload;
  const bool pesStart = ts.unitStart && p.size() >= 6 && p[0] == 0 && p[1] == 0 && p[2] == 1;
  const bool restarts = ts.hasPayload && ts.unitStart && ts.counter == 0;
  ++packets_;
  if (candidate_.open && !candidate_.confirmed &&
      packets_ - candidate_.firstPacket > kCandidatePackets) {
    // PIDs that a recording of other PIDs does not bring back.
    if (candidate_.broken && candidate_.sawPat && candidate_.pesFirsts > 0) {
      Confirm();
    }
    candidate_.open = false;
  }
  // A restart where the counter breaks begins a candidate in place of one
  // that nothing broke in yet; one of a PID that began the recording
  // confirmed is the second round of its counters, a candidate anew.
  if (restarts &&
      ((!candidate_.confirmed && (!candidate_.open || (broken && !candidate_.broken))) ||
       (candidate_.confirmed && state.candidate == candidate_.id))) {
    candidate_ = Candidate{.id = candidate_.id + 1,
                           .open = true,
                           .pesPids = pesPids_,
                           .sectionPids = sectionPids_,
                           .firstPacket = packets_,
                           .firstStarts = {}};
  }
  if (candidate_.open && ts.hasPayload && state.candidate != candidate_.id) {
    // The PID's first packet since the candidate began.
    state.candidate = candidate_.id;
    candidate_.broken = candidate_.broken || broken;
    if (!restarts) {
      // Inside a unit, or counting on: the bytes go on from before.
      candidate_.open = candidate_.confirmed;
    } else if (candidate_.confirmed) {
      recordingStarts_.push_back(syncPos);
    } else {
      candidate_.firstStarts.push_back(syncPos);
      candidate_.sawPat = candidate_.sawPat || ts.pid == kPatPid;
      candidate_.pesFirsts += pesStart ? 1 : 0;
      candidate_.sectionFirsts += pesStart ? 0 : 1;
    }
  }
  // Once every PID known before has come back, each starting anew, the
  // candidate stands if something broke, and falls otherwise.
  if (candidate_.open && !candidate_.confirmed && candidate_.pesFirsts >= candidate_.pesPids &&
      candidate_.sectionFirsts >= candidate_.sectionPids) {
    if (candidate_.broken && candidate_.sawPat && candidate_.pesFirsts > 0) {
      Confirm();
    } else {
      candidate_.open = false;
    }
  }
  if (ts.unitStart && ts.hasPayload && !state.counted) {
    state.counted = true;
    ++(pesStart ? pesPids_ : sectionPids_);
  }
  if (!ts.hasPayload) {
    return;
  }
  if (ts.unitStart) {
    EndKept(state);
    // A video stream id and a length of 0: a PES packet of unbounded
    // length, which only the next one's start ends.
    if (pesStart && p[3] >= 0xE0 && p[3] <= 0xEF && p[4] == 0 && p[5] == 0) {
      Keep(state, syncPos, ts.pid);
    }
  } else if (broken && state.kept) {
    state.kept->whole = false;
    state.kept = nullptr;
  }
  if (state.kept) {
    state.kept->bytes.insert(state.kept->bytes.end(), p.begin(), p.end());
  }
}

void TsWatch::Keep(PidState& state, int64_t syncPos, int pid) {
  Kept kept{.pos = syncPos, .pid = pid, .ended = false, .whole = true, .bytes = {}};
  if (!spare_.empty()) {
    kept.bytes = std::move(spare_.back());
    spare_.pop_back();
    spareBytes_ -= kept.bytes.capacity();
  }
  kept_.push_back(std::move(kept));
  state.kept = &kept_.back();
  DropKept();
}

void TsWatch::EndKept(PidState& state) {
  if (state.kept) {
    state.kept->ended = true;
    state.kept = nullptr;
  }
}

void TsWatch::DropKept() {
  while (!kept_.empty() && (kept_.front().pos < released_ ||
                            kept_.front().pos < next_ - kKeptBehind || kept_.size() > kKeptMost)) {
    Kept& oldest = kept_.front();
    PidState& state = states_[static_cast<size_t>(index_[static_cast<size_t>(oldest.pid)])];
    if (state.kept == &oldest) {
      state.kept = nullptr;
    }
    if (spareBytes_ + oldest.bytes.capacity() <= kSpareBytes) {
      oldest.bytes.clear();
      spareBytes_ += oldest.bytes.capacity();
      spare_.push_back(std::move(oldest.bytes));
    }
    kept_.pop_front();
  }
}

void TsWatch::Release(int64_t pos) {
  if (pos > released_) {
    released_ = pos;
    DropKept();
  }
}

bool TsWatch::StartsRecording(int64_t pos) const {
  return std::binary_search(recordingStarts_.begin(), recordingStarts_.end(), pos);
}

TsWatch::Pes TsWatch::KeptPesAt(size_t index) const {
  const Kept& kept = kept_[index];
  return Pes{.pos = kept.pos,
             .pid = kept.pid,
             .ended = kept.ended || ended_,
             .whole = kept.whole,
             .bytes = kept.bytes};
}

size_t TsWatch::FirstKeptPesAfter(int64_t pos) const {
  const auto at = std::upper_bound(kept_.begin(), kept_.end(), pos,
                                   [](int64_t p, const Kept& kept) { return p < kept.pos; });
  return static_cast<size_t>(at - kept_.begin());
}

std::optional<size_t> TsWatch::KeptPesStartingAt(int64_t pos) const {
  const auto at = std::lower_bound(kept_.begin(), kept_.end(), pos,
                                   [](const Kept& kept, int64_t p) { return kept.pos < p; });
  if (at == kept_.end() || at->pos != pos) {
    return std::nullopt;
  }
  return static_cast<size_t>(at - kept_.begin());
}

}  // namespace bitstream
