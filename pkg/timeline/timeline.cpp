#include "timeline.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "bitstream/timestamps.h"

namespace timeline {

namespace {

// Products of two timestamps and two time base terms need more than 64 bits.
__extension__ typedef __int128 Wide;

// Offsets shared by streams of different time bases are kept in
// nanoseconds, finer than any tick they are converted to.
constexpr Rational kNanos{1, 1000000000};
constexpr int64_t kMaxTime = INT64_MAX;
constexpr int64_t kMinTime = INT64_MIN + 1;  // INT64_MIN is kNoTime

// A clock that runs on by more than this, or (where the format allows
// discontinuities) back by more than kMaxBackwardStep, has jumped rather
// than drifted. A one-off glitch of a few frames stays below both.
constexpr int64_t kMaxForwardStepSeconds = 10;
constexpr int64_t kMaxBackwardStepSeconds = 1;
// Packets are held for about this much input while a stream's clock does
// not go on as before, and never more than kMaxHeld of them.
constexpr int64_t kHoldSeconds = 1;
constexpr std::size_t kMaxHeld = 1 << 14;
// Discarded video waits for its stream's next packet for longer: readers
// hand out a whole group of pictures of it at once.
constexpr std::size_t kMaxHeldDiscarded = 1 << 15;
// A stream whose last packet ends this long before the latest end of all is
// not waited for at a join: it ended before the recording did.
constexpr int64_t kEndedNs = 2000000000;

int64_t Clamp(Wide value) {
  return static_cast<int64_t>(std::clamp<Wide>(value, kMinTime, kMaxTime));
}

int64_t Sum(int64_t a, int64_t b) { return AddTimes(a, b); }

bool Valid(Rational r) { return r.num > 0 && r.den > 0; }

Wide Abs(Wide value) { return value < 0 ? -value : value; }

}  // namespace

int64_t Rescale(int64_t value, Rational from, Rational to) {
  if (value == kNoTime || !Valid(from) || !Valid(to)) {
    return value;
  }
  if (from.num == to.num && from.den == to.den) {
    return value;
  }
  // Most conversions fit 64 bits, whose division is far cheaper.
  int64_t numeratorScale = 0;
  int64_t denominator = 0;
  int64_t product = 0;
  if (!__builtin_mul_overflow(from.num, to.den, &numeratorScale) &&
      !__builtin_mul_overflow(from.den, to.num, &denominator) &&
      !__builtin_mul_overflow(value, numeratorScale, &product) &&
      product < INT64_MAX - denominator / 2 && product > -(INT64_MAX - denominator / 2)) {
    const int64_t half = denominator / 2;
    return product >= 0 ? (product + half) / denominator : -((-product + half) / denominator);
  }
  const Wide numerator = Wide{value} * from.num * to.den;
  const Wide wideDenominator = Wide{from.den} * to.num;
  const Wide half = wideDenominator / 2;
  const Wide rounded = numerator >= 0 ? (numerator + half) / wideDenominator
                                      : -((-numerator + half) / wideDenominator);
  return Clamp(rounded);
}

Timeline::Conversion Timeline::Conversion::Between(Rational from, Rational to) {
  Conversion c;
  c.from = from;
  c.to = to;
  if (!Valid(from) || !Valid(to)) {
    return c;  // left as it is, as Rescale does
  }
  if (Wide{from.num} * to.den > INT64_MAX || Wide{from.den} * to.num > INT64_MAX) {
    c.multiplier = 0;  // every value takes Rescale's wide path
    c.limit = -1;
    return c;
  }
  int64_t multiplier = from.num * to.den;
  int64_t divisor = from.den * to.num;
  const int64_t common = std::gcd(multiplier, divisor);
  c.multiplier = multiplier / common;
  c.divisor = divisor / common;
  c.limit = (INT64_MAX - c.divisor) / c.multiplier;
  c.half = c.divisor / 2;
  return c;
}

void Timeline::SetStream(int stream, const StreamClock& clock) {
  if (stream < 0) {
    return;
  }
  if (streams_.size() <= static_cast<size_t>(stream)) {
    streams_.resize(static_cast<size_t>(stream) + 1);
  }
  State& s = streams_[static_cast<size_t>(stream)];
  s = State{};
  s.clock = clock;
  s.used = true;
  s.toOutput = Conversion::Between(clock.inTimeBase, clock.outTimeBase);
  // Audio whose input ticks are longer than its samples runs on the sample
  // clock: each packet starts where the previous one ended, as long as that
  // is within one input tick of the packet's own time (writers round or
  // truncate sample positions to their ticks, so a continuous stream stays
  // within that).
  s.sampleClock = clock.kind == Kind::Audio && clock.sampleRate > 0 && Valid(clock.inTimeBase) &&
                  (Wide{clock.inTimeBase.num} * clock.sampleRate > clock.inTimeBase.den ||
                   (clock.framesInSequence && clock.frameSamples > 0));
  if (clock.kind == Kind::Video && Valid(clock.frameRate)) {
    s.frameTicks = Rescale(1, Rational{clock.frameRate.den, clock.frameRate.num}, clock.inTimeBase);
  } else if (clock.kind == Kind::Audio && clock.sampleRate > 0 && clock.frameSamples > 0) {
    s.frameTicks = Rescale(clock.frameSamples, Rational{1, clock.sampleRate}, clock.inTimeBase);
  }
  s.maxForwardStep = Rescale(kMaxForwardStepSeconds, Rational{1, 1}, clock.inTimeBase);
  s.maxBackwardStep = Rescale(kMaxBackwardStepSeconds, Rational{1, 1}, clock.inTimeBase);
  s.holdTicks = Rescale(kHoldSeconds, Rational{1, 1}, clock.inTimeBase);
}

void Timeline::Unwrap(State& s, PacketTimes& times) {
  const int64_t wrap = s.clock.wrapTicks;
  // Times within half a wrap of their reference stay: the common case
  // costs a subtraction.
  const auto nearest = [wrap](int64_t t, int64_t near) {
    const Wide step = Wide{t} - near;
    return near == kNoTime || (step <= wrap / 2 && step >= -wrap / 2)
               ? t
               : bitstream::NearestByWraps(t, near, wrap);
  };
  if (times.dts != kNoTime) {
    const int64_t dts = AddTimes(times.dts, s.wrapOffset);
    const int64_t unwrapped = nearest(dts, s.lastInDts);
    s.wrapOffset = Clamp(Wide{s.wrapOffset} + unwrapped - dts);
    times.dts = unwrapped;
    s.lastInDts = unwrapped;
  }
  if (times.pts != kNoTime) {
    times.pts =
        nearest(AddTimes(times.pts, s.wrapOffset), times.dts != kNoTime ? times.dts : s.lastInDts);
  }
}

void Timeline::SetOutputTimeBase(int stream, Rational timeBase) {
  if (State* s = StreamOf(stream)) {
    s->clock.outTimeBase = timeBase;
    s->toOutput = Conversion::Between(s->clock.inTimeBase, timeBase);
    s->lastOutDuration = kNoTime;
    s->lastReorder = kNoTime;
  }
}

Timeline::State* Timeline::StreamOf(int stream) {
  if (stream < 0 || static_cast<size_t>(stream) >= streams_.size() ||
      !streams_[static_cast<size_t>(stream)].used) {
    return nullptr;
  }
  return &streams_[static_cast<size_t>(stream)];
}

int64_t Timeline::StartNs() const {
  int64_t earliest = kNoTime;
  for (const State& s : streams_) {
    // A stream whose first packets were dropped starts later than probed.
    if (s.used && !s.droppedBeforeKeyframe && s.clock.start != kNoTime) {
      const int64_t start =
          Rescale(Sum(s.clock.start, s.clock.writerDelay), s.clock.inTimeBase, kNanos);
      earliest = earliest == kNoTime ? start : std::min(earliest, start);
    }
  }
  return earliest;
}

int64_t Timeline::Start(Rational timeBase) const {
  const int64_t start = startKnown_ ? startNs_ : StartNs();
  return start == kNoTime ? 0 : Rescale(start, kNanos, timeBase);
}

int64_t Timeline::OffsetFor(const State& s, int64_t shiftNs) const {
  const int64_t offset = Rescale(Sum(shiftNs, -startNs_), kNanos, s.clock.inTimeBase);
  return s.clock.writerShifts ? offset : Sum(offset, s.clock.writerDelay);
}

int64_t Timeline::End(const State& s) { return std::max(s.maxEnd, Sum(s.lastDts, s.lastDuration)); }

bool Timeline::IsJump(const State& s, int64_t dts, int64_t predicted) const {
  if (predicted == kNoTime) {
    return false;
  }
  const Wide step = Wide{dts} - predicted;
  if (step > s.maxForwardStep) {
    return true;
  }
  return discontinuous_ && step < -Wide{s.maxBackwardStep};
}

void Timeline::AddWithChecks(int stream, uint64_t id, const PacketTimes& times,
                             std::vector<Placed>& ready) {
  Entry& e = held_.emplace_back();
  e.id = id;
  e.stream = stream;
  e.times = times;
  Release(false, ready);
}

void Timeline::Flush(std::vector<Placed>& ready) { Release(true, ready); }

void Timeline::Release(bool end, std::vector<Placed>& ready) {
  Drain(end, ready);
  quiet_ = held_.empty();
}

void Timeline::Drain(bool end, std::vector<Placed>& ready) {
  while (!held_.empty()) {
    Entry& e = held_.front();
    if (e.plan == Plan::Undecided) {
      const State* s = StreamOf(e.stream);
      if (s != nullptr && s->offset != kNoTime && s->segment != segment_ && !e.times.discard) {
        // A stream that did not show where it continues while a new
        // segment was decided: a packet that goes on with its old clock is
        // the old recording's, one that does not takes the new segment.
        e.plan = Disagrees(e) ? Plan::New : Plan::Free;
      } else if (Disagrees(e)) {
        if (!Decide(end)) {
          return;
        }
        if (e.plan == Plan::Undecided) {
          e.plan = Plan::Free;
        }
      } else {
        e.plan = Plan::Free;
      }
    }
    Place(e, ready);
    held_.pop_front();
  }
}

bool Timeline::Disagrees(const Entry& e) const {
  if (e.stream < 0 || static_cast<size_t>(e.stream) >= streams_.size()) {
    return false;
  }
  const State& s = streams_[static_cast<size_t>(e.stream)];
  if (!s.used || (s.clock.kind == Kind::Video && !s.keyframeSeen)) {
    return false;
  }
  if (e.times.discard) {
    // Audio is judged when placed; a discarded picture waits for the next
    // packet of its stream, which tells whether it overlaps it.
    return s.clock.kind == Kind::Video;
  }
  if (e.times.dts == kNoTime || s.lastDts == kNoTime || s.offset == kNoTime) {
    return false;
  }
  const int64_t dts = Sum(e.times.dts, s.offset);
  const bool equalOk = s.sampleClock || s.clock.equalTimesAllowed;
  return dts < s.lastDts || (dts == s.lastDts && !equalOk) ||
         IsJump(s, dts, Sum(s.lastDts, s.lastDuration));
}

namespace {

// The duration a packet counts for on its stream's clock.
int64_t DurationOf(const PacketTimes& t, int64_t frameTicks) {
  return t.duration > 0 ? t.duration : frameTicks;
}

}  // namespace

void Timeline::Scan(std::size_t i, std::size_t triggerIdx) {
  Window& w = window_;
  const Entry& e = held_[i];
  if (e.stream < 0 || static_cast<size_t>(e.stream) >= streams_.size()) {
    return;
  }
  const State& s = streams_[static_cast<size_t>(e.stream)];
  Track& t = w.tracks[static_cast<size_t>(e.stream)];
  // Packets already decided belong to an earlier window.
  if (!s.used || !t.chain || e.plan != Plan::Undecided || e.times.discard ||
      e.times.dts == kNoTime) {
    return;
  }
  const int64_t dts = Sum(e.times.dts, s.offset);
  const int64_t pts = e.times.pts == kNoTime ? dts : Sum(e.times.pts, s.offset);
  const int64_t duration = DurationOf(e.times, s.frameTicks);
  const bool equalOk = s.sampleClock || s.clock.equalTimesAllowed;
  t.spoke = true;
  if (!t.switched) {
    const bool disagrees = i == 0 || dts < t.lastDts || (dts == t.lastDts && !equalOk) ||
                           IsJump(s, dts, Sum(t.lastDts, t.lastDuration));
    if (!disagrees) {
      t.oldFirst = t.oldFirst == kNoTime ? dts : t.oldFirst;
      w.bound = w.bound || Wide{dts} - t.oldFirst >= Wide{s.holdTicks};
      t.lastDts = dts;
      t.lastDuration = duration;
      t.maxEnd = std::max(t.maxEnd, Sum(pts, duration));
      return;
    }
    t.switched = true;
    t.runStart = i;
    t.runCount = 1;
    t.runFirst = t.runLast = dts;
    t.runLastDuration = duration;
    t.predictedOld = Sum(Sum(t.lastDts, t.lastDuration), duration);
    t.runMinPts = e.times.pts == kNoTime ? e.times.dts : e.times.pts;
    t.runFirstDts = e.times.dts;
    return;
  }
  if (t.returned) {
    return;
  }
  // Back on the old clock, closer to it than to the run's own: the run was
  // a few bad packets.
  const int64_t predictedRun = Sum(t.runLast, t.runLastDuration);
  if (dts > t.lastDts && !IsJump(s, dts, t.predictedOld) &&
      Abs(Wide{dts} - t.predictedOld) < Abs(Wide{dts} - predictedRun)) {
    t.returned = true;
    t.returnAt = i;
    t.returnDts = dts;
    w.stopped = w.stopped || static_cast<size_t>(e.stream) == triggerIdx;
    return;
  }
  t.runLast = dts;
  t.runLastDuration = duration;
  ++t.runCount;
  t.predictedOld = Sum(t.predictedOld, duration);
  t.runMinPts = std::min(t.runMinPts, e.times.pts == kNoTime ? e.times.dts : e.times.pts);
  w.bound = w.bound || Wide{dts} - t.runFirst >= Wide{s.holdTicks};
}

bool Timeline::Decide(bool end) {
  const Entry& trigger = held_.front();
  if (trigger.times.discard) {
    return DecideDiscarded(end);  // a window of its own
  }
  // The window opens at the front packet and grows with each packet added
  // after it; what was looked at stays looked at until it is decided.
  Window& w = window_;
  if (!w.open) {
    w.open = true;
    w.scanned = 0;
    w.bound = false;
    w.stopped = false;
    w.tracks.assign(streams_.size(), Track{});
    for (size_t i = 0; i < streams_.size(); ++i) {
      const State& st = streams_[i];
      if (st.used && st.lastDts != kNoTime && st.offset != kNoTime) {
        w.tracks[i].chain = true;
        w.tracks[i].lastDts = st.lastDts;
        w.tracks[i].lastDuration = st.lastDuration;
        w.tracks[i].maxEnd = End(st);
      }
    }
  }
  const auto triggerIdx = static_cast<size_t>(trigger.stream);
  for (; w.scanned < held_.size() && !w.stopped; ++w.scanned) {
    Scan(w.scanned, triggerIdx);
  }
  std::vector<Track>& tracks = w.tracks;
  const bool bound = w.bound || end || held_.size() >= kMaxHeld;

  State& s = streams_[triggerIdx];
  const Track& run = tracks[triggerIdx];
  const auto planRun = [&](Plan plan) {
    for (size_t i = 0; i < held_.size() && (!run.returned || i < run.returnAt); ++i) {
      if (held_[i].stream == trigger.stream && held_[i].plan == Plan::Undecided) {
        held_[i].plan = plan;
      }
    }
  };

  if (run.returned) {
    // A run of bad packets between two good ones: each goes where its
    // stream's clock puts it when the run fits there before the packet that
    // follows it, and just after its predecessor otherwise.
    int64_t target = Sum(s.lastDts, s.lastDuration);
    int64_t last = target;
    for (size_t i = 0; i < run.returnAt; ++i) {
      if (held_[i].stream == trigger.stream && !held_[i].times.discard &&
          held_[i].times.dts != kNoTime) {
        last = target;
        target = Sum(target, DurationOf(held_[i].times, s.frameTicks));
      }
    }
    const bool fits = s.lastDuration > 0 && last < run.returnDts;
    int64_t next = fits ? Sum(s.lastDts, s.lastDuration) : Sum(s.lastDts, 1);
    for (size_t i = 0; i < run.returnAt; ++i) {
      Entry& e = held_[i];
      if (e.stream != trigger.stream || e.plan != Plan::Undecided) {
        continue;
      }
      e.plan = Plan::Run;
      if (!e.times.discard && e.times.dts != kNoTime) {
        e.target = next;
        next = fits ? Sum(next, DurationOf(e.times, s.frameTicks)) : Sum(next, 1);
      }
    }
    return Close();
  }

  if (discontinuous_) {
    // The streams that must show where they continue before a join is
    // decided: those that had packets, unless they ended well before the
    // latest end of all.
    int64_t latestEnd = kNoTime;
    for (size_t i = 0; i < streams_.size(); ++i) {
      if (tracks[i].chain && tracks[i].maxEnd != kNoTime) {
        tracks[i].endNs = Rescale(tracks[i].maxEnd, streams_[i].clock.inTimeBase, kNanos);
        latestEnd = std::max(latestEnd, tracks[i].endNs);
      }
    }
    bool expectedSwitched = true;
    bool spokeSwitched = true;
    for (size_t i = 0; i < streams_.size(); ++i) {
      const Track& t = tracks[i];
      if (!t.chain) {
        continue;
      }
      const bool joined = t.switched && !t.returned;
      if (t.spoke && !joined) {
        spokeSwitched = false;
      }
      const bool ended = t.endNs != kNoTime && Wide{t.endNs} < Wide{latestEnd} - kEndedNs;
      if (!ended && !joined) {
        expectedSwitched = false;
      }
    }
    // A clock that jumped is a join as soon as every stream has shown it;
    // a smaller step back, which a glitch of a few packets also makes, only
    // once it lasted.
    const bool jumped = IsJump(s, Sum(trigger.times.dts, s.offset), Sum(s.lastDts, s.lastDuration));
    const bool join = (jumped && run.runCount >= 2 && expectedSwitched) || (bound && spokeSwitched);
    if (!join && !bound) {
      return false;
    }
    if (join) {
      // One offset for the new recording, the smallest that puts each
      // stream's start after its own end in the old one (the largest of
      // what the streams need: a recording whose audio leads its video by
      // a few milliseconds joins without a gap in either), and each
      // stream's first decoding time after its last. Where no stream goes
      // on from the old recording, its earliest start follows the latest
      // end of the old one.
      int64_t oldEnd = kNoTime;
      int64_t newStart = kNoTime;
      std::optional<Wide> need;      // the largest of the streams' needs
      std::optional<Wide> lostNeed;  // of the streams whose gaps are lost
      const auto widen = [](std::optional<Wide>& most, Wide value) {
        most = most ? std::max(*most, value) : value;
      };
      for (size_t i = 0; i < streams_.size(); ++i) {
        const Track& t = tracks[i];
        const Rational tb = streams_[i].clock.inTimeBase;
        const int64_t ownEnd =
            t.chain && t.maxEnd != kNoTime ? Rescale(t.maxEnd, tb, kNanos) : kNoTime;
        // The delay a stream's offset holds for its writer comes on top of
        // the shift (see OffsetFor).
        const StreamClock& c = streams_[i].clock;
        const int64_t ownStart =
            t.switched && t.runMinPts != kNoTime
                ? Rescale(Sum(t.runMinPts, c.writerShifts ? 0 : c.writerDelay), tb, kNanos)
                : kNoTime;
        if (ownEnd != kNoTime) {
          oldEnd = std::max(oldEnd, ownEnd);
        }
        if (ownStart != kNoTime) {
          newStart = newStart == kNoTime ? ownStart : std::min(newStart, ownStart);
        }
        if (ownEnd != kNoTime && ownStart != kNoTime) {
          widen(need, Wide{ownEnd} - ownStart);
          if (c.gapsLost) {
            widen(lostNeed, Wide{ownEnd} - ownStart);
          }
        }
      }
      int64_t shift = shiftNs_;
      if (lostNeed || need) {
        // With streams whose gaps are lost, the others then follow in their
        // own ticks (see below), so that a picture's gap is rounded to
        // whole frames after the sound's is taken off.
        shift = Clamp(lostNeed.value_or(need.value_or(0)) + startNs_);
      } else if (oldEnd != kNoTime && newStart != kNoTime) {
        shift = Clamp(Wide{oldEnd} - newStart + startNs_);
      }
      // In the input's ticks and in the output's, which may be coarser.
      for (int pass = 0; pass < 4; ++pass) {
        int64_t deficitNs = 0;
        for (size_t i = 0; i < streams_.size(); ++i) {
          const Track& t = tracks[i];
          const State& st = streams_[i];
          if (!t.switched) {
            continue;
          }
          const int64_t first = Sum(t.runFirstDts, OffsetFor(st, shift));
          const int64_t lastOut = std::max(st.lastOutDts, st.toOutput.Apply(t.lastDts));
          if (first <= t.lastDts) {
            const int64_t deficit = Clamp(Wide{t.lastDts} - first + 1);
            deficitNs = std::max(deficitNs, Sum(Rescale(deficit, st.clock.inTimeBase, kNanos), 1));
          } else if (!st.sampleClock && !st.clock.gapsLost && st.toOutput.Apply(first) <= lastOut) {
            const int64_t deficit = Clamp(Wide{lastOut} - st.toOutput.Apply(first) + 1);
            deficitNs = std::max(deficitNs, Sum(Rescale(deficit, st.clock.outTimeBase, kNanos), 1));
          }
        }
        if (deficitNs == 0) {
          break;
        }
        shift = Sum(shift, deficitNs);
      }
      shiftNs_ = shift;
      ++segment_;
      ++segmentStarts_;
      for (State& st : streams_) {
        st.settled = false;  // each takes the new segment, or not, as it shows
      }
      for (size_t i = 0; i < held_.size(); ++i) {
        Entry& e = held_[i];
        if (e.plan != Plan::Undecided || e.stream < 0 ||
            static_cast<size_t>(e.stream) >= streams_.size()) {
          continue;
        }
        const Track& t = tracks[static_cast<size_t>(e.stream)];
        if (t.switched) {
          e.plan = i < t.runStart ? Plan::Old : Plan::New;
        }
      }
      return Close();
    }
    if (jumped) {
      // Only this stream's clock jumped: it continues seamlessly on its own.
      planRun(Plan::Collide);
      Entry& first = held_.front();
      first.plan = Plan::OwnJump;
      first.target = Clamp(Wide{Sum(s.lastDts, s.lastDuration)} - Sum(first.times.dts, s.offset));
      return Close();
    }
    planRun(Plan::Collide);
    return Close();
  }
  if (!bound) {
    return false;
  }
  // The stream's clock changed (a real gap, a step back): its packets keep
  // their times, and only those that collide with their predecessor move.
  planRun(Plan::Collide);
  return Close();
}

bool Timeline::Close() {
  window_.open = false;
  return true;
}

bool Timeline::DecideDiscarded(bool end) {
  // A discarded run of pictures (the rest of a group of pictures after an
  // MP4 edit ends) that the stream's next packet, a keyframe, overlaps is
  // not shown anywhere: it goes. So does a picture shown at or after the
  // end of what its stream has shown so far, which only an edit's end
  // leaves discarded: the pictures before an edit's start that it needs
  // for decoding are shown before that start, which is where the stream's
  // previous edit ended. Other discarded pictures are kept.
  const int stream = held_.front().stream;
  const Entry* next = nullptr;
  for (const Entry& e : held_) {
    if (e.stream == stream && !e.times.discard) {
      next = &e;
      break;
    }
  }
  if (next == nullptr && !end && held_.size() < kMaxHeldDiscarded) {
    return false;
  }
  const bool overlaps = next != nullptr && next->times.keyframe && next->times.dts != kNoTime;
  int64_t shownEnd = kNoTime;
  if (const State* s = StreamOf(stream); s != nullptr && s->offset != kNoTime) {
    const int64_t before = s->inDiscarded ? s->shownEnd : s->lastDts != kNoTime ? End(*s) : kNoTime;
    shownEnd = before == kNoTime ? kNoTime : Sum(before, -s->offset);
  }
  for (Entry& e : held_) {
    if (&e == next) {
      break;
    }
    if (e.stream == stream && e.plan == Plan::Undecided) {
      const bool overlapped = overlaps && e.times.dts != kNoTime && e.times.dts >= next->times.dts;
      const bool afterEnd =
          shownEnd != kNoTime && e.times.pts != kNoTime && e.times.pts >= shownEnd;
      e.plan = overlapped || afterEnd ? Plan::Drop : Plan::Free;
    }
  }
  return true;
}

void Timeline::Place(Entry& e, std::vector<Placed>& ready) {
  Placed& out = ready.emplace_back();
  out.id = e.id;
  out.stream = e.stream;
  out.times = e.times;
  State* found = StreamOf(e.stream);
  if (found == nullptr) {
    return;  // passes as it is
  }
  State& s = *found;
  PacketTimes& times = out.times;
  if (e.plan == Plan::Drop) {
    out.keep = false;
    return;
  }
  if (s.clock.kind == Kind::Video && !s.keyframeSeen) {
    if (!times.keyframe) {
      s.droppedBeforeKeyframe = true;
      out.keep = false;
      return;
    }
    s.keyframeSeen = true;
  }
  // The timeline starts at the first packet kept, or earlier where another
  // stream starts earlier.
  if (!startKnown_) {
    startNs_ = StartNs();
    // The probed start already leaves out what comes before it (an audio
    // encoder's priming), so only a stream without one, or one that lost
    // its first packets, starts at this packet.
    if (times.pts != kNoTime && (startNs_ == kNoTime || s.droppedBeforeKeyframe)) {
      const int64_t pts = Rescale(times.pts, s.clock.inTimeBase, kNanos);
      startNs_ = startNs_ == kNoTime ? pts : std::min(startNs_, pts);
    }
    if (startNs_ == kNoTime) {
      startNs_ = 0;
    }
    startKnown_ = true;
  }

  // Onto the output timeline, still in input ticks: the offset of the
  // stream's segment, or of the new one that this packet starts for it.
  const bool adopts = s.offset == kNoTime || (e.plan == Plan::New && s.segment != segment_);
  int64_t offset = adopts ? OffsetFor(s, shiftNs_) : s.offset;
  const bool ownJump = e.plan == Plan::OwnJump && e.target != kNoTime;
  if (ownJump) {
    offset = Sum(offset, e.target);
  }
  int64_t dts = times.dts == kNoTime ? kNoTime : Sum(times.dts, offset);
  int64_t pts = times.pts == kNoTime ? kNoTime : Sum(times.pts, offset);
  const int64_t duration = DurationOf(times, s.frameTicks);
  const int64_t predicted = s.lastDts == kNoTime ? kNoTime : Sum(s.lastDts, s.lastDuration);

  // Discarded audio that would fall inside what the stream already holds
  // (the second second of an MP4 edit list's decoder preroll) goes, and
  // leaves the stream as it was.
  if (times.discard && s.clock.kind == Kind::Audio && predicted != kNoTime && dts != kNoTime &&
      dts < predicted) {
    out.keep = false;
    return;
  }
  if (adopts) {
    out.segmentStart = s.offset != kNoTime;
    s.segment = segment_;
    s.ownShift = 0;
  }
  if (ownJump) {
    s.ownShift = Sum(s.ownShift, e.target);
    out.segmentStart = true;
    ++segmentStarts_;
  }
  s.offset = offset;

  // Packets without times follow their predecessor in decode order.
  const bool timed = dts != kNoTime;
  if (!timed) {
    if (predicted != kNoTime && (pts == kNoTime || predicted <= pts)) {
      dts = predicted;
    } else {
      // The first packet decodes the reordering delay before it is shown.
      dts = pts != kNoTime ? Sum(pts, -Clamp(Wide{s.frameTicks} * s.clock.reorderDelay)) : 0;
    }
  }
  // A reordered picture without a presentation time (MPEG video packs two
  // pictures in one PES) is shown as far after its decoding as the last
  // reordered picture was: the spacing of reference pictures repeats.
  if (pts == kNoTime) {
    pts = s.clock.reorderDelay > 0 ? Sum(dts, s.reorderGap) : dts;
  } else if (pts > dts) {
    s.reorderGap = Clamp(Wide{pts} - dts);
  }

  bool moved = false;
  if (e.plan == Plan::Run && timed && e.target != kNoTime && e.target != dts) {
    pts = Sum(pts, Clamp(Wide{e.target} - dts));
    dts = e.target;
    moved = true;
  }
  // A frame that starts inside its predecessor (audio where a looped input
  // begins again) and that the output's ticks would give its time: the
  // input gave them two times, and so does the output.
  const bool overlapsPredecessor =
      timed && s.lastDts != kNoTime && dts != s.lastDts && predicted != kNoTime && dts < predicted;
  if (times.discard && !s.inDiscarded) {
    s.shownEnd = s.lastDts == kNoTime ? kNoTime : End(s);
  }
  s.inDiscarded = times.discard;
  s.lastDts = dts;
  s.lastDuration = duration;
  s.maxEnd = std::max(s.maxEnd, Sum(pts, duration));

  times.dts = dts;
  times.pts = pts;
  times.duration = duration;
  ToOutput(s, times);

  // The writer takes only increasing decoding times (or equal ones, where
  // it allows them): a packet that is not after its predecessor goes the
  // smallest step after it, in the output's ticks.
  const bool equalOk = s.clock.equalTimesAllowed && !overlapsPredecessor;
  if (s.lastOutDts != kNoTime &&
      (times.dts < s.lastOutDts || (times.dts == s.lastOutDts && !equalOk))) {
    const int64_t target = equalOk ? s.lastOutDts : Sum(s.lastOutDts, 1);
    times.pts = Sum(times.pts, Clamp(Wide{target} - times.dts));
    times.dts = target;
    moved = true;
  }
  if (times.pts < times.dts) {
    times.pts = times.dts;
    moved = true;
  }
  if (moved) {
    ++adjusted_;
    out.adjusted = true;
  }
  s.lastOutDts = times.dts;
  // What the short way carries on: the duration and reordering delay as
  // converted last (ToOutput may have taken another way).
  s.lastDuration = duration;
  s.lastOutDuration = s.toOutput.Apply(duration);
  s.lastReorder = kNoTime;
  // The packet after a discarded one takes the long way, which ends the
  // run of discarded packets.
  s.settled = !s.inDiscarded && !s.sampleClock && s.segment == segment_ && WithinBound(s.offset) &&
              WithinBound(s.lastDts) && WithinBound(s.lastDuration) && WithinBound(s.maxEnd) &&
              s.lastOutDuration != kNoTime;
  s.minStep = discontinuous_ ? -s.maxBackwardStep : INT64_MIN;
}

void Timeline::ToOutput(State& s, PacketTimes& times) const {
  const StreamClock& c = s.clock;
  const Rational in = c.inTimeBase;
  const Rational out = c.outTimeBase;
  if (!s.sampleClock) {
    const int64_t reorder = Sum(times.pts, -times.dts);
    times.dts = s.toOutput.Apply(times.dts);
    times.pts = Sum(times.dts, s.toOutput.Apply(reorder));
    times.duration = s.toOutput.Apply(times.duration);
    return;
  }
  const Rational samples{1, c.sampleRate};
  int64_t durationSamples = Rescale(times.duration, in, samples);
  const bool inSequence = c.framesInSequence && c.frameSamples > 0;
  if (c.frameSamples > 0 && (inSequence || Abs(Wide{s.frameTicks} - times.duration) <= 1)) {
    durationSamples = c.frameSamples;
  }
  // |nextSample / rate - dts * num / den| <= num / den, in integers.
  const Wide drift = Abs(Wide{s.nextSample} * in.den - Wide{times.dts} * in.num * c.sampleRate);
  if (s.nextSample == kNoTime || (!inSequence && drift > Wide{in.num} * c.sampleRate)) {
    s.nextSample = Rescale(times.dts, in, samples);
  }
  const int64_t reorder = Clamp(Wide{times.pts} - times.dts);
  times.dts = Rescale(s.nextSample, samples, out);
  times.pts = Sum(times.dts, Rescale(reorder, in, out));
  times.duration = Rescale(durationSamples, samples, out);
  s.nextSample = Sum(s.nextSample, durationSamples);
}

}  // namespace timeline
