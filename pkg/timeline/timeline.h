// The output timeline of a remux: turns each copied packet's input
// timestamps into output timestamps on one timeline that starts where the
// content starts, runs on across joins and clock jumps, keeps every packet in
// decode order and keeps audio frame after frame. It knows nothing of any
// media library: times are int64 ticks of num/den time bases.
#pragma once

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
  [[nodiscard]] bool Place(int stream, PacketTimes& times);

  // Packets whose times were moved to keep decode order or because they
  // disagreed with both neighbours.
  [[nodiscard]] long long AdjustedPackets() const { return adjusted_; }

 private:
  // A conversion between two time bases, reduced once so that each packet
  // costs a multiplication and a division.
  struct Conversion {
    int64_t multiplier = 1;
    int64_t divisor = 1;
    int64_t limit = 0;  // |values| up to this take the 64-bit path
    Rational from;
    Rational to;

    static Conversion Between(Rational from, Rational to);
    [[nodiscard]] int64_t Apply(int64_t value) const {
      if (multiplier == 1 && divisor == 1) {
        return value;
      }
      if (value <= limit && value >= -limit && value != kNoTime) {
        const int64_t product = value * multiplier;
        const int64_t half = divisor / 2;
        return product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
      }
      return Rescale(value, from, to);
    }
    // Returns true when `value` converts without rounding.
    [[nodiscard]] bool IsExact(int64_t value) const {
      return (multiplier == 1 && divisor == 1) ||
             (divisor > 0 && value >= 0 && value <= limit && value * multiplier % divisor == 0);
    }
  };

  struct State {
    StreamClock clock;
    Conversion toOutput;
    bool sampleClock = false;  // audio in ticks longer than its samples
    // Nothing pending after the previous packet: the next one may take the
    // short way of PlaceInOrder while the segment stays the same.
    bool settled = false;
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
    bool exactDuration = false;  // lastOutDuration is the input's without rounding
    int64_t lastReorder = kNoTime;
    int64_t lastOutReorder = 0;
  };

  // The earliest probed start of the streams, kNoTime when none has one.
  [[nodiscard]] int64_t StartMicros() const;
  [[gnu::always_inline]] [[nodiscard]] bool PlaceInOrder(State& s, PacketTimes& times);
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

}  // namespace timeline
