// The output timeline of a remux: turns each copied packet's input
// timestamps into output timestamps on one timeline that starts where the
// content starts, runs on across joins and clock jumps, keeps every packet in
// decode order and keeps audio frame after frame. It knows nothing of any
// media library: times are int64 ticks of num/den time bases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace timeline {

// An unset timestamp (the same value media libraries use).
inline constexpr int64_t kNoTime = INT64_MIN;

// A time base or rate, num/den; 0/0 means unknown.
struct Rational {
  int64_t num = 0;
  int64_t den = 0;
};

// Converts `value` from one time base to another, rounding to the nearest
// tick (halves away from zero). kNoTime stays kNoTime.
[[nodiscard]] int64_t Rescale(int64_t value, Rational from, Rational to);

// Adds two times, saturating; never yields kNoTime.
inline int64_t AddTimes(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? INT64_MAX : INT64_MIN + 1;
  }
  return sum == kNoTime ? INT64_MIN + 1 : sum;
}

// Returns t + step, or kNoTime when t is unknown or the sum would not fit:
// for times that must stay exact, where AddTimes would saturate.
[[nodiscard]] inline int64_t TimeAfter(int64_t t, int64_t step) {
  int64_t sum = 0;
  if (t == kNoTime || __builtin_add_overflow(t, step, &sum) || sum == kNoTime) {
    return kNoTime;
  }
  return sum;
}

// Returns t - delay, or kNoTime when t is unknown or the difference would
// not fit.
[[nodiscard]] inline int64_t TimeBefore(int64_t t, int64_t delay) {
  int64_t difference = 0;
  if (t == kNoTime || __builtin_sub_overflow(t, delay, &difference) || difference == kNoTime) {
    return kNoTime;
  }
  return difference;
}

enum class Kind { Video, Audio, Other };

// What the timeline needs to know about one copied stream.
struct StreamClock {
  Kind kind = Kind::Other;
  Rational inTimeBase;
  Rational outTimeBase;     // may be set later, see SetOutputTimeBase
  int64_t start = kNoTime;  // earliest presentation time, in inTimeBase
  Rational frameRate;       // video frames per second, 0/0 when unknown
  int reorderDelay = 0;     // video frames decoded before the first is shown
  int sampleRate = 0;       // audio samples per second, 0 when unknown
  int frameSamples = 0;     // samples in each audio packet, 0 when it varies
};

// One packet's times. Place takes them in the input time base and leaves
// them in the output time base.
struct PacketTimes {
  int64_t pts = kNoTime;
  int64_t dts = kNoTime;
  int64_t duration = 0;
  bool keyframe = false;
};

class Timeline {
 public:
  // `discontinuous`: the input format allows its clock to restart or jump
  // (MPEG-TS, MPEG-PS); such jumps then start a new segment that continues
  // the output seamlessly. Elsewhere a forward gap is real and kept.
  explicit Timeline(bool discontinuous) : discontinuous_(discontinuous) {}

  // Describes the stream whose output index is `stream`. Streams must be
  // set before the first Place; indices never set are never placed.
  void SetStream(int stream, const StreamClock& clock);
  // Replaces the output time base (the output's header may change it).
  void SetOutputTimeBase(int stream, Rational timeBase);

  // The input's start, the earliest start of the streams set, in
  // `timeBase`; 0 when no stream has one. It is subtracted from every
  // output time, chapters included. (The packets' timeline may start later
  // where the first packets of a stream were dropped before its first
  // keyframe: it starts at the first packet kept.)
  [[nodiscard]] int64_t Start(Rational timeBase) const;

  // Converts one packet of `stream` to the output timeline. Returns false
  // when the packet must be dropped: video before its stream's first
  // keyframe, which cannot be decoded.
  [[nodiscard]] bool Place(int stream, PacketTimes& times) {
    if (stream >= 0 && static_cast<std::size_t>(stream) < streams_.size() &&
        PlaceInOrder(streams_[static_cast<std::size_t>(stream)], times)) {
      return true;
    }
    return PlaceWithChecks(stream, times);
  }

  // The decoding time of the latest packet of `stream` placed, in the
  // stream's output time base; kNoTime before its first, and for a stream
  // never set. Costs the packets nothing: for a progress display.
  [[nodiscard]] int64_t LastDts(int stream) const {
    return stream >= 0 && static_cast<std::size_t>(stream) < streams_.size()
               ? streams_[static_cast<std::size_t>(stream)].lastOutDts
               : kNoTime;
  }

  // Packets whose times were moved to keep decode order or because they
  // disagreed with both neighbours.
  [[nodiscard]] long long AdjustedPackets() const { return adjusted_; }

 private:
  // A conversion between two time bases, reduced once so that each packet
  // costs a multiplication and a division.
  struct Conversion {
    int64_t multiplier = 1;
    int64_t divisor = 1;
    int64_t half = 0;   // divisor / 2, for rounding to the nearest
    int64_t limit = 0;  // |values| up to this take the 64-bit path
    Rational from;
    Rational to;

    static Conversion Between(Rational from, Rational to);
    [[nodiscard]] int64_t Apply(int64_t value) const {
      if (multiplier == 1 && divisor == 1) {
        return value;
      }
      // -limit > INT64_MIN, so kNoTime takes Rescale's way and stays.
      if (value <= limit && value >= -limit) {
        const int64_t product = value * multiplier;
        return product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
      }
      return Rescale(value, from, to);
    }
  };

  struct State {
    StreamClock clock;
    Conversion toOutput;
    bool sampleClock = false;  // audio in ticks longer than its samples
    // Nothing pending after the previous packet, which was kept (so the
    // start is known and video has had its keyframe): the next one may take
    // the short way of PlaceInOrder while the segment stays the same.
    bool settled = false;
    int64_t minStep = INT64_MIN;  // -maxBackwardStep where the clock may jump back
    bool used = false;
    bool keyframeSeen = false;
    bool droppedBeforeKeyframe = false;
    // Fixed per stream, in input ticks: one frame (0 when unknown) and the
    // steps beyond which the clock jumped.
    int64_t frameTicks = 0;
    int64_t maxForwardStep = 0;
    int64_t maxBackwardStep = 0;
    // The start and segment offset in input ticks, for segment offsetSegment.
    int64_t offset = kNoTime;
    int64_t offsetSegment = 0;
    int64_t reorderGap = 0;  // pts - dts of the last picture shown after it was decoded
    // The previous packet in the input time base, on the output timeline
    // (start and segment offsets applied).
    int64_t lastDts = kNoTime;
    int64_t lastDuration = 0;
    // A packet that jumped away from what its predecessor predicted was
    // placed where predicted; the next packet tells a new segment (it
    // jumps alike) from a lone outlier.
    bool jumpPending = false;
    int64_t jumpDelta = 0;      // input ticks that would undo the jump
    int64_t segmentAtJump = 0;  // the segment offset when it jumped
    int64_t segmentSeen = 0;    // the segment offset at its previous packet
    // The audio sample clock: the next packet's start in samples.
    int64_t nextSample = kNoTime;
    // The previous packet's decoding time in the output time base, and the
    // last conversions of a duration and a reordering delay (kNoTime: none).
    int64_t lastOutDts = kNoTime;
    int64_t lastOutDuration = kNoTime;
    int64_t lastReorder = kNoTime;
    int64_t lastOutReorder = 0;
  };

  // The earliest probed start of the streams, kNoTime when none has one.
  [[nodiscard]] int64_t StartMicros() const;
  [[nodiscard]] bool PlaceInOrder(State& s, PacketTimes& times) const;
  [[nodiscard]] bool PlaceWithChecks(int stream, PacketTimes& times);
  [[nodiscard]] static int64_t FrameTicks(const State& s);
  [[nodiscard]] bool IsJump(const State& s, int64_t dts, int64_t predicted) const;
  void ToOutput(State& s, PacketTimes& times) const;

  bool discontinuous_;
  std::vector<State> streams_;
  bool startKnown_ = false;
  int64_t startMicros_ = 0;    // fixed at the first packet placed
  int64_t segmentMicros_ = 0;  // grows by each new segment's jump
  long long adjusted_ = 0;
};

inline bool Timeline::PlaceInOrder(State& s, PacketTimes& times) const {
  // The common case, a timed packet just after its predecessor on the same
  // segment, without the checks and repairs of PlaceWithChecks.
  if (!s.settled || s.offsetSegment != segmentMicros_ || times.dts == kNoTime ||
      times.pts == kNoTime) {
    return false;
  }
  int64_t dts = 0;
  int64_t pts = 0;
  int64_t predicted = 0;
  int64_t step = 0;
  if (__builtin_add_overflow(times.dts, s.offset, &dts) ||
      __builtin_add_overflow(times.pts, s.offset, &pts) ||
      __builtin_add_overflow(s.lastDts, s.lastDuration, &predicted) ||
      __builtin_sub_overflow(dts, predicted, &step) || dts <= s.lastDts || pts < dts ||
      step > s.maxForwardStep || step < s.minStep) {
    return false;
  }
  const int64_t outDts = s.toOutput.Apply(dts);
  if (outDts <= s.lastOutDts || outDts == kNoTime) {
    return false;
  }
  if (pts > dts) {
    s.reorderGap = pts - dts;
  }
  const int64_t duration = times.duration > 0 ? times.duration : s.frameTicks;
  // Durations repeat from packet to packet, and so do reordering delays.
  if (duration != s.lastDuration || s.lastOutDuration == kNoTime) {
    s.lastOutDuration = s.toOutput.Apply(duration);
  }
  s.lastDts = dts;
  s.lastDuration = duration;
  s.lastOutDts = outDts;
  const int64_t reorder = pts - dts;
  if (reorder != s.lastReorder) {
    s.lastReorder = reorder;
    s.lastOutReorder = s.toOutput.Apply(reorder);
  }
  times.dts = outDts;
  times.pts = AddTimes(outDts, s.lastOutReorder);
  times.duration = s.lastOutDuration;
  return true;
}

}  // namespace timeline
