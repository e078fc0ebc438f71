// The output timeline of a remux: turns each copied packet's input
// timestamps into output timestamps on one timeline that starts where the
// content starts, runs on across joins and clock jumps, keeps every packet in
// decode order and keeps audio frame after frame. It knows nothing of any
// media library: times are int64 ticks of num/den time bases.
//
// Packets go in with an id of the caller's and come back, in the order they
// went in, with their output times. A packet whose stream's clock does not
// go on as before is held, with every packet after it, until what follows
// shows what happened: a new recording (all streams jump together), a run of
// bad packets (the stream returns to its clock), or a clock that changed for
// that stream alone. Packets in order, the common case, come back at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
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
  // Ticks of inTimeBase that the output stores as the stream's codec delay
  // (Opus in Matroska), which its reader subtracts from the stream's times:
  // the stream's start is taken that much later, so that the delay counts
  // once, and the stream's times go that much later unless the writer
  // (`writerShifts`) moves them itself.
  int64_t writerDelay = 0;
  bool writerShifts = false;
  // The output takes a decoding time equal to the stream's previous one
  // (audio in Matroska): such packets keep their times.
  bool equalTimesAllowed = false;
  // Input ticks after which the input's clock wraps to 0 (2^33 ticks of
  // MPEG's 90 kHz clock), 0 for a clock that does not wrap. The reader
  // unwraps a wrap it sees coming from the file's first times; one inside
  // a later recording arrives as it is. Each time then counts as the one,
  // of all that differ from it by whole wraps, nearest to its stream's
  // previous decoding time (a presentation time: nearest to its own
  // packet's decoding time), so that a wrap continues its recording.
  int64_t wrapTicks = 0;
  // The output plays the stream's packets one after another whatever their
  // times (audio in AVI): a gap in its times is lost. At a join such a
  // stream gives the shift, so that the streams keep their offset within a
  // frame of the others where the format can keep it at all.
  bool gapsLost = false;
  // Audio whose input places its frames one after another (AVI), timed by
  // bytes that a variable bitrate makes wrong: with frameSamples and
  // sampleRate set, every frame starts where the one before ends, from the
  // first one's time, whatever its own time says.
  bool framesInSequence = false;
};

// One packet's times, in the input time base on the way in and in the
// output time base on the way out.
struct PacketTimes {
  int64_t pts = kNoTime;
  int64_t dts = kNoTime;
  int64_t duration = 0;
  bool keyframe = false;
  // The reader marks the packet as one to decode but not to show (the
  // samples before an edit of an MP4 edit list, an encoder's priming).
  bool discard = false;
};

// A packet the timeline hands back: to be written with `times`, or dropped.
struct Placed {
  uint64_t id = 0;  // as the caller gave it
  int stream = -1;
  PacketTimes times;
  // False: the packet goes no further (video before its stream's first
  // keyframe, discarded packets that fall inside what is already placed).
  bool keep = true;
  // Its times were moved to keep decode order or because it disagreed
  // with its neighbours: counted in AdjustedPackets.
  bool adjusted = false;
  // The first packet of its stream in a new segment: its offset from the
  // input's times may differ from its predecessor's.
  bool segmentStart = false;
};

class Timeline {
 public:
  // `discontinuous`: the input format allows its clock to restart or jump
  // (MPEG-TS, MPEG-PS); such jumps then start a new segment that continues
  // the output seamlessly. Elsewhere a forward gap is real and kept.
  explicit Timeline(bool discontinuous) : discontinuous_(discontinuous) {}

  // Describes the stream whose output index is `stream`. Streams must be
  // set before the first Add; indices never set pass unchanged.
  void SetStream(int stream, const StreamClock& clock);
  // Replaces the output time base (the output's header may change it).
  void SetOutputTimeBase(int stream, Rational timeBase);

  // The input's start, the earliest start of the streams set, in
  // `timeBase`; 0 when no stream has one. It is subtracted from every
  // output time, chapters included. (The packets' timeline may start later
  // where the first packets of a stream were dropped before its first
  // keyframe: it starts at the first packet kept.)
  [[nodiscard]] int64_t Start(Rational timeBase) const;

  // Takes one packet of `stream` with its input times and an id of the
  // caller's, and appends to `ready` the packets now ready, this one or
  // not, in the order they were added. `ready` is not cleared.
  void Add(int stream, uint64_t id, const PacketTimes& times, std::vector<Placed>& ready) {
    PacketTimes placed = times;
    if (PlaceAtOnce(stream, placed)) {
      ready.push_back(Placed{id, stream, placed, true, false, false});
      return;
    }
    // PlaceAtOnce left the times and the stream as they were: the checks
    // take the times unwrapped.
    if (State* s = StreamOf(stream); s != nullptr && s->clock.wrapTicks > 0) {
      Unwrap(*s, placed);
    }
    AddWithChecks(stream, id, placed, ready);
  }
  // The common case on its own, for a caller that keeps its packets only
  // when it must: when nothing is held and the packet goes on in order, it
  // is placed at once, `times` become its output times and true comes back
  // (as if Add had handed it straight back, kept, unmoved). Otherwise
  // nothing changes, and the packet goes to Add.
  [[nodiscard]] bool PlaceAtOnce(int stream, PacketTimes& times) {
    if (!quiet_ || static_cast<std::size_t>(stream) >= streams_.size()) {
      return false;
    }
    State& s = streams_[static_cast<std::size_t>(stream)];
    if (s.clock.wrapTicks <= 0) {
      return PlaceInOrder(s, times);
    }
    PacketTimes unwrapped = times;
    const int64_t wrapOffset = s.wrapOffset;
    const int64_t lastInDts = s.lastInDts;
    Unwrap(s, unwrapped);
    if (PlaceInOrder(s, unwrapped)) {
      times = unwrapped;
      return true;
    }
    s.wrapOffset = wrapOffset;
    s.lastInDts = lastInDts;
    return false;
  }
  // The end of the input: appends every packet still held to `ready`.
  void Flush(std::vector<Placed>& ready);

  // Packets held, waiting for what comes after them.
  [[nodiscard]] std::size_t Held() const { return held_.size(); }

  // The decoding time of the latest packet of `stream` placed, in the
  // stream's output time base; kNoTime before its first, and for a stream
  // never set. Costs the packets nothing: for a progress display.
  [[nodiscard]] int64_t LastDts(int stream) const {
    return stream >= 0 && static_cast<std::size_t>(stream) < streams_.size()
               ? streams_[static_cast<std::size_t>(stream)].lastOutDts
               : kNoTime;
  }

  // Packets whose times were moved to keep decode order or because they
  // disagreed with their neighbours (see Placed::adjusted).
  [[nodiscard]] long long AdjustedPackets() const { return adjusted_; }
  // Segments started after the first: joined recordings, and clocks of
  // one stream that jumped.
  [[nodiscard]] long long SegmentStarts() const { return segmentStarts_; }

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
      // -limit > INT64_MIN, so kNoTime takes Rescale's way and stays. (One
      // time base to itself takes this way too: there is no test for it on
      // every packet.)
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
    // start is known and video has had its keyframe), on the timeline's
    // latest segment, with its offset and times within kBound: the next one
    // may take the short way of PlaceInOrder. A new segment clears it.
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
    int64_t holdTicks = 0;  // how long a run is held before it is judged
    // Input ticks added to the stream's times: the start, the segment's
    // shift, and the stream's own jumps. kNoTime until its first packet.
    int64_t offset = kNoTime;
    uint64_t segment = 0;    // the segment whose shift the offset holds
    int64_t ownShift = 0;    // the stream's own jumps, since that segment
    int64_t reorderGap = 0;  // pts - dts of the last picture shown after it was decoded
    // The previous packet in the input time base, on the output timeline
    // (offset applied), and the latest end of a picture or frame so far,
    // but for the previous packet's own (see End).
    int64_t lastDts = kNoTime;
    int64_t lastDuration = 0;
    int64_t maxEnd = kNoTime;
    // Whether the latest packet placed was discarded, and then the end of
    // what the stream showed before it (kNoTime: nothing): End before the
    // run of discarded packets that it is in.
    bool inDiscarded = false;
    int64_t shownEnd = kNoTime;
    // The audio sample clock: the next packet's start in samples.
    int64_t nextSample = kNoTime;
    // The previous packet's decoding time in the output time base, and the
    // last conversions of a duration and a reordering delay (kNoTime: none).
    int64_t lastOutDts = kNoTime;
    int64_t lastOutDuration = kNoTime;
    int64_t lastReorder = kNoTime;
    int64_t lastOutReorder = 0;
    // Whole wraps added to the stream's times, and its previous decoding
    // time with them (see StreamClock::wrapTicks).
    int64_t wrapOffset = 0;
    int64_t lastInDts = kNoTime;
  };

  // How a held packet is to be placed, once what follows it is known.
  enum class Plan : uint8_t {
    Undecided,  // not looked at yet: placed as it comes, or held
    Free,       // looked at and found in order: placed as it comes
    Old,        // the last packets of its stream's recording before a join
    New,        // a packet of the recording that starts a new segment
    Run,        // one of a run of bad packets, to go at `target`
    Collide,    // its stream's clock changed: kept, moved only if it collides
    OwnJump,    // its stream's clock jumped alone: the stream continues seamlessly
    Drop,       // discarded and overlapped by what follows
  };

  // What the window of held packets shows of each stream: the packets that
  // go on with its old clock, then, from its first that does not, a run.
  struct Track {
    bool chain = false;  // the stream had packets before the window
    int64_t lastDts = kNoTime;
    int64_t lastDuration = 0;
    int64_t maxEnd = kNoTime;
    int64_t endNs = kNoTime;  // maxEnd in nanoseconds, once needed
    bool spoke = false;
    int64_t oldFirst = kNoTime;  // its first packet in the window on the old clock
    bool switched = false;
    bool returned = false;
    std::size_t runStart = 0;
    long long runCount = 0;
    int64_t runFirst = 0;
    int64_t runLast = 0;
    int64_t runLastDuration = 0;
    int64_t predictedOld = 0;     // the old clock's time for the next packet
    int64_t runMinPts = kNoTime;  // in input ticks, without offset
    int64_t runFirstDts = 0;      // likewise
    std::size_t returnAt = 0;
    int64_t returnDts = 0;
  };
  struct Window {
    bool open = false;
    std::size_t scanned = 0;  // held packets looked at
    bool bound = false;       // a second of input seen
    bool stopped = false;     // the run returned: nothing after it matters
    std::vector<Track> tracks;
  };

  struct Entry {
    uint64_t id = 0;
    int stream = -1;
    PacketTimes times;
    Plan plan = Plan::Undecided;
    int64_t target = kNoTime;  // Run: the decoding time to take; OwnJump: the jump undone
  };

  [[nodiscard]] bool PlaceInOrder(State& s, PacketTimes& times) const;
  // Moves the times by whole wraps as StreamClock::wrapTicks says.
  static void Unwrap(State& s, PacketTimes& times);
  void AddWithChecks(int stream, uint64_t id, const PacketTimes& times, std::vector<Placed>& ready);
  // Places the held packets at the front whose placement is known, in
  // order; stops at the first that waits for what comes after it. `end`:
  // nothing more comes.
  void Release(bool end, std::vector<Placed>& ready);
  void Drain(bool end, std::vector<Placed>& ready);  // Release's loop
  // Decides how the packets of the window opened by the front packet are
  // placed, when what has arrived (or `end`) tells. Returns false to wait.
  [[nodiscard]] bool Decide(bool end);
  [[nodiscard]] bool DecideDiscarded(bool end);
  // Looks at held packet `i` for the window of the stream `triggerIdx`.
  void Scan(std::size_t i, std::size_t triggerIdx);
  // Ends the window on a decision; returns true.
  bool Close();
  // True when the packet is to be held: it disagrees with its stream's
  // clock, or is discarded video whose fate its successor tells.
  [[nodiscard]] bool Disagrees(const Entry& e) const;
  [[nodiscard]] bool IsJump(const State& s, int64_t dts, int64_t predicted) const;
  // The latest end of a packet of the stream so far, in input ticks on the
  // output timeline.
  [[nodiscard]] static int64_t End(const State& s);
  // The stream's offset for its current segment, and the offset it would
  // take in the timeline's latest segment.
  [[nodiscard]] int64_t OffsetFor(const State& s, int64_t shiftNs) const;
  void Place(Entry& e, std::vector<Placed>& ready);
  void ToOutput(State& s, PacketTimes& times) const;
  [[nodiscard]] int64_t StartNs() const;
  [[nodiscard]] State* StreamOf(int stream);

  bool discontinuous_;
  std::vector<State> streams_;
  bool startKnown_ = false;
  int64_t startNs_ = 0;  // fixed at the first packet placed
  // The latest segment: its number and its shift of the input's times, in
  // nanoseconds; streams take it at their first packet of the segment.
  uint64_t segment_ = 0;
  int64_t shiftNs_ = 0;
  long long adjusted_ = 0;
  long long segmentStarts_ = 0;
  std::deque<Entry> held_;
  bool quiet_ = true;  // held_ is empty
  Window window_;
};

// Times within this of zero (about 36 years of 1 GHz ticks) go the short
// way: sums and differences of a few of them cannot overflow. The test is
// one addition and one comparison, and also keeps kNoTime out.
inline constexpr uint64_t kBound = uint64_t{1} << 60;
inline bool WithinBound(int64_t value) {
  return static_cast<uint64_t>(value) + kBound < 2 * kBound;
}

inline bool Timeline::PlaceInOrder(State& s, PacketTimes& times) const {
  // The common case, a timed packet just after its predecessor on the same
  // segment, without the checks and repairs of AddWithChecks. The stream's
  // offset and previous times are within kBound (settled says so), and so
  // must this packet's be.
  if (!s.settled || !WithinBound(times.dts) || !WithinBound(times.pts) || times.discard) {
    return false;
  }
  const int64_t dts = times.dts + s.offset;
  const int64_t pts = times.pts + s.offset;
  const int64_t step = dts - (s.lastDts + s.lastDuration);
  const int64_t reorder = pts - dts;
  if (dts <= s.lastDts || reorder < 0 || step > s.maxForwardStep || step < s.minStep) {
    return false;
  }
  const int64_t outDts = s.toOutput.Apply(dts);
  if (outDts <= s.lastOutDts) {
    return false;
  }
  // Durations repeat from packet to packet, and so do reordering delays.
  const int64_t duration = times.duration > 0 ? times.duration : s.frameTicks;
  if (duration != s.lastDuration) {
    if (!WithinBound(duration)) {
      return false;
    }
    s.lastOutDuration = s.toOutput.Apply(duration);
    s.lastDuration = duration;
  }
  if (reorder > 0) {
    // A picture shown after later ones were decoded: it may end after the
    // last packet's decoding time and duration, which stand for the end of
    // the others.
    s.reorderGap = reorder;
    s.maxEnd = std::max(s.maxEnd, pts + duration);
  }
  s.lastDts = dts;
  s.lastOutDts = outDts;
  if (reorder != s.lastReorder) {
    s.lastReorder = reorder;
    s.lastOutReorder = s.toOutput.Apply(reorder);
  }
  times.dts = outDts;
  // The reordering delay is not negative: only a sum past the largest time
  // overflows.
  if (__builtin_add_overflow(outDts, s.lastOutReorder, &times.pts)) {
    times.pts = INT64_MAX;
  }
  times.duration = s.lastOutDuration;
  return true;
}

}  // namespace timeline
