#include "timeline.h"

#include <algorithm>
#include <numeric>

namespace timeline {

namespace {

// Products of two timestamps and two time base terms need more than 64 bits.
__extension__ typedef __int128 Wide;

constexpr Rational kMicros{1, 1000000};
constexpr int64_t kMaxTime = INT64_MAX;
constexpr int64_t kMinTime = INT64_MIN + 1;  // INT64_MIN is kNoTime

// A clock that runs on by more than this, or (where the format allows
// discontinuities) back by more than kMaxBackwardStep, has jumped rather
// than drifted. A one-off glitch of a few frames stays below both.
constexpr int64_t kMaxForwardStepSeconds = 10;
constexpr int64_t kMaxBackwardStepSeconds = 1;

int64_t Clamp(Wide value) {
  return static_cast<int64_t>(std::clamp<Wide>(value, kMinTime, kMaxTime));
}

int64_t Add(int64_t a, int64_t b) { return AddTimes(a, b); }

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
  s.frameTicks = FrameTicks(s);
  s.toOutput = Conversion::Between(clock.inTimeBase, clock.outTimeBase);
  // Audio whose input ticks are longer than its samples runs on the sample
  // clock: each packet starts where the previous one ended, as long as that
  // is within one input tick of the packet's own time (writers round or
  // truncate sample positions to their ticks, so a continuous stream stays
  // within that).
  s.sampleClock = clock.kind == Kind::Audio && clock.sampleRate > 0 && Valid(clock.inTimeBase) &&
                  Wide{clock.inTimeBase.num} * clock.sampleRate > clock.inTimeBase.den;
  s.maxForwardStep = Rescale(kMaxForwardStepSeconds, Rational{1, 1}, clock.inTimeBase);
  s.maxBackwardStep = Rescale(kMaxBackwardStepSeconds, Rational{1, 1}, clock.inTimeBase);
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

void Timeline::SetOutputTimeBase(int stream, Rational timeBase) {
  if (stream >= 0 && static_cast<size_t>(stream) < streams_.size()) {
    State& s = streams_[static_cast<size_t>(stream)];
    s.clock.outTimeBase = timeBase;
    s.toOutput = Conversion::Between(s.clock.inTimeBase, timeBase);
    s.lastOutDuration = kNoTime;
    s.lastReorder = kNoTime;
  }
}

int64_t Timeline::StartMicros() const {
  int64_t earliest = kNoTime;
  for (const State& s : streams_) {
    // A stream whose first packets were dropped starts later than probed.
    if (s.used && !s.droppedBeforeKeyframe && s.clock.start != kNoTime) {
      const int64_t start = Rescale(s.clock.start, s.clock.inTimeBase, kMicros);
      earliest = earliest == kNoTime ? start : std::min(earliest, start);
    }
  }
  return earliest;
}

int64_t Timeline::Start(Rational timeBase) const {
  const int64_t start = StartMicros();
  return start == kNoTime ? 0 : Rescale(start, kMicros, timeBase);
}

int64_t Timeline::FrameTicks(const State& s) {
  const StreamClock& c = s.clock;
  if (c.kind == Kind::Video && Valid(c.frameRate)) {
    return Rescale(1, Rational{c.frameRate.den, c.frameRate.num}, c.inTimeBase);
  }
  if (c.kind == Kind::Audio && c.sampleRate > 0 && c.frameSamples > 0) {
    return Rescale(c.frameSamples, Rational{1, c.sampleRate}, c.inTimeBase);
  }
  return 0;
}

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

bool Timeline::PlaceWithChecks(int stream, PacketTimes& times) {
  if (stream < 0 || static_cast<size_t>(stream) >= streams_.size() ||
      !streams_[static_cast<size_t>(stream)].used) {
    return true;
  }
  State& s = streams_[static_cast<size_t>(stream)];
  if (s.clock.kind == Kind::Video && !s.keyframeSeen) {
    if (!times.keyframe) {
      s.droppedBeforeKeyframe = true;
      return false;
    }
    s.keyframeSeen = true;
  }
  // The timeline starts at the first packet kept, or earlier where another
  // stream starts earlier.
  if (!startKnown_) {
    startMicros_ = StartMicros();
    // The probed start already leaves out what comes before it (an audio
    // encoder's priming), so only a stream without one, or one that lost
    // its first packets, starts at this packet.
    if (times.pts != kNoTime && (startMicros_ == kNoTime || s.droppedBeforeKeyframe)) {
      const int64_t pts = Rescale(times.pts, s.clock.inTimeBase, kMicros);
      startMicros_ = startMicros_ == kNoTime ? pts : std::min(startMicros_, pts);
    }
    if (startMicros_ == kNoTime) {
      startMicros_ = 0;
    }
    startKnown_ = true;
  }

  // Onto the output timeline, still in input ticks.
  const Rational in = s.clock.inTimeBase;
  if (s.offsetSegment != segmentMicros_ || s.offset == kNoTime) {
    s.offset = Rescale(Add(segmentMicros_, -startMicros_), kMicros, in);
    s.offsetSegment = segmentMicros_;
  }
  const int64_t offset = s.offset;
  int64_t dts = times.dts == kNoTime ? kNoTime : Add(times.dts, offset);
  int64_t pts = times.pts == kNoTime ? kNoTime : Add(times.pts, offset);
  const int64_t duration = times.duration > 0 ? times.duration : s.frameTicks;
  const int64_t predicted = s.lastDts == kNoTime ? kNoTime : Add(s.lastDts, s.lastDuration);

  // Packets without times follow their predecessor in decode order.
  const bool timed = dts != kNoTime;
  if (!timed) {
    if (predicted != kNoTime && (pts == kNoTime || predicted <= pts)) {
      dts = predicted;
    } else {
      // The first packet decodes the reordering delay before it is shown.
      dts = pts != kNoTime ? Add(pts, -Clamp(Wide{s.frameTicks} * s.clock.reorderDelay)) : 0;
    }
  }
  // A reordered picture without a presentation time (MPEG video packs two
  // pictures in one PES) is shown as far after its decoding as the last
  // reordered picture was: the spacing of reference pictures repeats.
  if (pts == kNoTime) {
    pts = s.clock.reorderDelay > 0 ? Add(dts, s.reorderGap) : dts;
  } else if (pts > dts) {
    s.reorderGap = Clamp(Wide{pts} - dts);
  }

  if (timed) {
    bool segmentStarted = false;
    if (s.jumpPending) {
      s.jumpPending = false;
      // The previous packet jumped and was placed where predicted. This one
      // is either fine again (the previous one alone was wrong, or another
      // stream has since started the segment that it began), or it jumps
      // alike: the clock itself jumped, and a new segment began with the
      // previous packet, which was then no outlier either.
      if (!IsJump(s, dts, predicted)) {
        if (segmentMicros_ != s.segmentAtJump) {
          --adjusted_;
        }
      } else if (!IsJump(s, Add(dts, s.jumpDelta), predicted)) {
        segmentStarted = true;
        if (discontinuous_) {
          --adjusted_;
          segmentMicros_ = Add(segmentMicros_, Rescale(s.jumpDelta, in, kMicros));
          dts = Add(dts, s.jumpDelta);
          pts = Add(pts, s.jumpDelta);
        }
      }
    }
    // A new segment starts after the stream that ended last: when this
    // stream's first packet since then overlaps its own end, the segment
    // moves on so that this stream too runs on seamlessly.
    if (s.segmentSeen != segmentMicros_ && predicted != kNoTime && dts < predicted &&
        !IsJump(s, dts, predicted)) {
      const int64_t overlap = Clamp(Wide{predicted} - dts);
      segmentMicros_ = Add(segmentMicros_, Rescale(overlap, in, kMicros));
      dts = predicted;
      pts = Add(pts, overlap);
    }
    s.segmentSeen = segmentMicros_;
    // A jump is placed where the previous packet predicts until the next
    // packet shows whether the clock jumped or this packet alone is wrong.
    if (!segmentStarted && IsJump(s, dts, predicted)) {
      s.jumpPending = true;
      s.jumpDelta = Clamp(Wide{predicted} - dts);
      s.segmentAtJump = segmentMicros_;
      dts = Add(dts, s.jumpDelta);
      pts = Add(pts, s.jumpDelta);
      ++adjusted_;
    }
  }
  // The writers take only increasing decode times: a packet that is not
  // after its predecessor goes where the predecessor ends.
  bool moved = false;
  if (s.lastDts != kNoTime && dts <= s.lastDts) {
    const int64_t target = std::max(Add(s.lastDts, 1), predicted);
    pts = Add(pts, Clamp(Wide{target} - dts));
    dts = target;
    moved = true;
    ++adjusted_;
  }
  s.lastDts = dts;
  s.lastDuration = duration;

  times.dts = dts;
  times.pts = pts;
  times.duration = duration;
  ToOutput(s, times);

  // Two packets apart in the input may meet in a coarser output time base:
  // the later one goes one tick after.
  if (s.lastOutDts != kNoTime && times.dts <= s.lastOutDts) {
    const int64_t target = Add(s.lastOutDts, 1);
    times.pts = Add(times.pts, Clamp(Wide{target} - times.dts));
    times.dts = target;
    if (!moved) {
      ++adjusted_;
    }
  }
  times.pts = std::max(times.pts, times.dts);
  s.lastOutDts = times.dts;
  s.lastOutDuration = kNoTime;  // ToOutput may have taken another way
  s.lastReorder = kNoTime;
  s.settled = !s.jumpPending && !s.sampleClock && s.offset != kNoTime &&
              s.segmentSeen == segmentMicros_ && s.offsetSegment == segmentMicros_;
  s.minStep = discontinuous_ ? -s.maxBackwardStep : INT64_MIN;
  return true;
}

void Timeline::ToOutput(State& s, PacketTimes& times) const {
  const StreamClock& c = s.clock;
  const Rational in = c.inTimeBase;
  const Rational out = c.outTimeBase;
  if (!s.sampleClock) {
    const int64_t reorder = Add(times.pts, -times.dts);
    times.dts = s.toOutput.Apply(times.dts);
    times.pts = Add(times.dts, s.toOutput.Apply(reorder));
    times.duration = s.toOutput.Apply(times.duration);
    return;
  }
  const Rational samples{1, c.sampleRate};
  int64_t durationSamples = Rescale(times.duration, in, samples);
  if (c.frameSamples > 0 && Abs(Wide{s.frameTicks} - times.duration) <= 1) {
    durationSamples = c.frameSamples;
  }
  // |nextSample / rate - dts * num / den| <= num / den, in integers.
  const Wide drift = Abs(Wide{s.nextSample} * in.den - Wide{times.dts} * in.num * c.sampleRate);
  if (s.nextSample == kNoTime || drift > Wide{in.num} * c.sampleRate) {
    s.nextSample = Rescale(times.dts, in, samples);
  }
  const int64_t reorder = Clamp(Wide{times.pts} - times.dts);
  times.dts = Rescale(s.nextSample, samples, out);
  times.pts = Add(times.dts, Rescale(reorder, in, out));
  times.duration = Rescale(durationSamples, samples, out);
  s.nextSample = Add(s.nextSample, durationSamples);
}

}  // namespace timeline
