// libFuzzer harness for the output timeline alone, no media: each input is
// read as a description of one to three streams and a sequence of packets
// for them, made the way recordings go wrong (joins, clocks that jump for
// one stream or all, repeated times, outliers, glitches, reordered pictures,
// packets without times, discarded packets, 33-bit wraps inside a
// recording, streams that lead in by a few milliseconds at a join), and the
// timeline's answer is checked against what it promises:
//
//   - every packet comes back once, in the order it went in, and nothing is
//     held after the end of the input;
//   - every packet kept has times, and per stream its decoding times
//     increase (or stay, where the output takes equal times) and its
//     presentation time is not before its decoding time;
//   - a packet not reported as adjusted keeps its PTS - DTS, and keeps its
//     stream's offset from the input's times until a reported segment start
//     (within a tick of rounding, or of the audio sample clock), the
//     input's times taken unwrapped: a wrap continues its stream;
//   - the adjusted count is the number of packets reported as adjusted;
//   - on clean joins, the shift is the smallest that starts each stream
//     after its own end.
//
// A failed check prints what failed and aborts, which libFuzzer reports as a
// crash with the input that caused it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "timeline/timeline.h"

namespace {

using timeline::kNoTime;
using timeline::PacketTimes;
using timeline::Placed;
using timeline::Rational;
using timeline::Rescale;
using timeline::StreamClock;

// What the failure report prints: the streams, and each packet as it went
// in and came back.
struct Report {
  std::vector<StreamClock> clocks;
  const std::vector<PacketTimes>* sent = nullptr;
  const std::vector<Placed>* placed = nullptr;
  bool discontinuous = false;
};
Report gReport;

void PrintTimes(const PacketTimes& t) {
  const auto time = [](int64_t v) {
    if (v == kNoTime) {
      std::fprintf(stderr, "%12s", "-");
    } else {
      std::fprintf(stderr, "%12lld", static_cast<long long>(v));
    }
  };
  time(t.pts);
  time(t.dts);
  std::fprintf(stderr, " %6lld%s%s", static_cast<long long>(t.duration), t.keyframe ? " K" : "  ",
               t.discard ? " D" : "  ");
}

[[noreturn]] void Fail(const char* what, int stream, uint64_t id) {
  std::fprintf(stderr, "timeline check failed: %s (stream %d, packet %llu)\n", what, stream,
               static_cast<unsigned long long>(id));
  std::fprintf(stderr, "%s input\n", gReport.discontinuous ? "discontinuous" : "continuous");
  for (size_t i = 0; i < gReport.clocks.size(); ++i) {
    const StreamClock& c = gReport.clocks[i];
    std::fprintf(stderr,
                 "stream %zu: kind %d in %lld/%lld out %lld/%lld start %lld rate %lld/%lld "
                 "reorder %d samples %d/%d equal %d delay %lld shifts %d\n",
                 i, static_cast<int>(c.kind), static_cast<long long>(c.inTimeBase.num),
                 static_cast<long long>(c.inTimeBase.den),
                 static_cast<long long>(c.outTimeBase.num),
                 static_cast<long long>(c.outTimeBase.den), static_cast<long long>(c.start),
                 static_cast<long long>(c.frameRate.num), static_cast<long long>(c.frameRate.den),
                 c.reorderDelay, c.frameSamples, c.sampleRate, c.equalTimesAllowed ? 1 : 0,
                 static_cast<long long>(c.writerDelay), c.writerShifts ? 1 : 0);
  }
  if (gReport.sent != nullptr && gReport.placed != nullptr) {
    for (size_t i = 0; i < gReport.sent->size(); ++i) {
      std::fprintf(stderr, "%4zu", i);
      PrintTimes((*gReport.sent)[i]);
      if (i < gReport.placed->size()) {
        const Placed& p = (*gReport.placed)[i];
        std::fprintf(stderr, "  -> s%d", p.stream);
        PrintTimes(p.times);
        std::fprintf(stderr, "%s%s%s", p.keep ? "" : " dropped", p.adjusted ? " adjusted" : "",
                     p.segmentStart ? " segment" : "");
      }
      std::fprintf(stderr, "\n");
    }
  }
  std::abort();
}

constexpr std::array<Rational, 10> kTimeBases = {{{1, 90000},
                                                  {1, 1000},
                                                  {1, 48000},
                                                  {1, 44100},
                                                  {1, 25},
                                                  {1, 1200000},
                                                  {1, 30000},
                                                  {1001, 30000},
                                                  {1, 12800},
                                                  {1, 16000}}};
constexpr std::array<Rational, 4> kFrameRates = {{{25, 1}, {30000, 1001}, {0, 0}, {50, 1}}};
constexpr std::array<int, 4> kSampleRates = {{0, 44100, 48000, 8000}};
constexpr std::array<int, 5> kFrameSamples = {{0, 1024, 40, 960, 1152}};
// Where clocks start: the command line's MPEG-TS start, zero, late clocks,
// a clock just before its 33-bit wrap.
constexpr std::array<int64_t, 5> kStartSeconds = {{1, 0, 100, 3600, 95443}};
// How far a join or a jump moves the clock, in milliseconds.
constexpr std::array<int64_t, 8> kJumpMillis = {
    {-3000, -500, -40, 3600000, -5000, 20000, -1500, 12000}};
// Presentation minus decoding time of B-frame patterns, in frames.
constexpr std::array<std::array<int, 4>, 3> kReorder = {{{0, 0, 0, 0}, {1, 2, 0, 1}, {2, 3, 0, 0}}};

int64_t Seconds(int64_t seconds, Rational tb) { return Rescale(seconds, Rational{1, 1}, tb); }
int64_t Millis(int64_t millis, Rational tb) { return Rescale(millis, Rational{1, 1000}, tb); }

template <typename T, size_t N>
const T& Pick(FuzzedDataProvider& in, const std::array<T, N>& values) {
  return values[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// What the generator knows of one stream: its clock and where it stands.
struct Source {
  StreamClock clock;
  int64_t wrapped = 0;  // ticks taken off the times given by the wraps so far
  int64_t next = 0;     // the next packet's decoding time, in the input's ticks
  int64_t frame = 1;    // one packet's duration
  int64_t lastDts = 0;  // the last one given
  int pattern = 0;      // kReorder row
  int64_t count = 0;
};

// What the checks remember of one stream.
struct Seen {
  int64_t lastDts = kNoTime;
  bool haveOffset = false;
  int64_t offset = 0;
};

bool SampleClock(const StreamClock& c) {
  return c.kind == timeline::Kind::Audio && c.sampleRate > 0 &&
         __int128{c.inTimeBase.num} * c.sampleRate > c.inTimeBase.den;
}

// `unwrapped`: the decoding time of each packet sent, as it was before the
// generator wrapped it.
void Check(const std::vector<Source>& sources, const std::vector<PacketTimes>& sent,
           const std::vector<int64_t>& unwrapped, const std::vector<Placed>& placed,
           const timeline::Timeline& tl, bool hostile) {
  if (placed.size() != sent.size()) {
    Fail("a packet did not come back exactly once", -1, placed.size());
  }
  if (tl.Held() != 0) {
    Fail("packets still held after the end", -1, tl.Held());
  }
  std::vector<Seen> seen(sources.size());
  long long adjusted = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    if (p.id != i) {
      Fail("out of order", p.stream, p.id);
    }
    adjusted += p.adjusted ? 1 : 0;
    if (!p.keep) {
      if (p.adjusted || p.segmentStart) {
        Fail("a dropped packet reported as moved or starting a segment", p.stream, p.id);
      }
      continue;
    }
    const auto s = static_cast<size_t>(p.stream);
    const StreamClock& clock = sources[s].clock;
    const PacketTimes& in = sent[i];
    const PacketTimes& out = p.times;
    if (out.dts == kNoTime || out.pts == kNoTime) {
      Fail("a kept packet without times", p.stream, p.id);
    }
    Seen& st = seen[s];
    if (st.lastDts != kNoTime) {
      const bool equalOk = hostile || clock.equalTimesAllowed;
      if (out.dts < st.lastDts || (out.dts == st.lastDts && !equalOk)) {
        Fail("decoding time not increasing", p.stream, p.id);
      }
    }
    st.lastDts = out.dts;
    if (out.pts < out.dts) {
      Fail("presentation before decoding", p.stream, p.id);
    }
    if (p.segmentStart) {
      st.haveOffset = false;  // the next packet not repaired tells the new offset
    }
    // Frames in sequence take their times from their count, not from what
    // they came with.
    const bool counted = clock.framesInSequence && clock.kind == timeline::Kind::Audio &&
                         clock.sampleRate > 0 && clock.frameSamples > 0;
    if (hostile || p.adjusted || in.dts == kNoTime || counted) {
      continue;
    }
    if (in.pts != kNoTime &&
        out.pts - out.dts != Rescale(in.pts - in.dts, clock.inTimeBase, clock.outTimeBase)) {
      Fail("PTS - DTS changed without a repair", p.stream, p.id);
    }
    // One offset per stream between segment starts: a tick of rounding, and
    // on the audio sample clock, which may run an input tick either side of
    // a packet's time, two input ticks and a sample's rounding more.
    const int64_t offset = out.dts - Rescale(unwrapped[i], clock.inTimeBase, clock.outTimeBase);
    int64_t tolerance = 1;
    if (SampleClock(clock)) {
      tolerance += Rescale(2, clock.inTimeBase, clock.outTimeBase) +
                   Rescale(1, Rational{1, clock.sampleRate}, clock.outTimeBase) + 2;
    }
    if (!st.haveOffset) {
      st.haveOffset = true;
      st.offset = offset;
    } else if (offset - st.offset > tolerance || st.offset - offset > tolerance) {
      Fail("offset changed without a segment start or a repair", p.stream, p.id);
    }
  }
  if (adjusted != tl.AdjustedPackets()) {
    Fail("adjusted count differs from the packets reported as adjusted", -1, 0);
  }
}

// Joins of clean recordings (packets in order, one per frame, no
// reordering), whose streams lead in by a few milliseconds: the new
// recording's shift is the smallest that starts each stream after its own
// end, so the stream that needs the most follows on, within the output's
// ticks. `epoch[i]`: the joins before packet i.
void CheckSmallestShift(const std::vector<Source>& sources, const std::vector<int>& epoch,
                        const std::vector<Placed>& placed) {
  struct Span {
    int epoch = -1;
    double end = 0;  // of the stream's latest packet, seconds
  };
  std::vector<Span> spans(sources.size());
  std::vector<double> smallest;  // per epoch
  double tolerance = 0;
  for (const Source& src : sources) {
    const StreamClock& c = src.clock;
    tolerance = std::max(
        tolerance,
        2.0 * static_cast<double>(c.outTimeBase.num) / static_cast<double>(c.outTimeBase.den) +
            2.0 * static_cast<double>(c.inTimeBase.num) / static_cast<double>(c.inTimeBase.den));
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    if (!p.keep || p.adjusted) {
      return;  // a repair leaves nothing to compare
    }
    const StreamClock& c = sources[static_cast<size_t>(p.stream)].clock;
    const double tick =
        static_cast<double>(c.outTimeBase.num) / static_cast<double>(c.outTimeBase.den);
    const double start = static_cast<double>(p.times.pts) * tick;
    const double end = start + static_cast<double>(p.times.duration) * tick;
    Span& span = spans[static_cast<size_t>(p.stream)];
    const int e = epoch[i];
    if (span.epoch >= 0 && e == span.epoch + 1) {
      if (smallest.size() <= static_cast<size_t>(e)) {
        smallest.resize(static_cast<size_t>(e) + 1, 1e18);
      }
      smallest[static_cast<size_t>(e)] =
          std::min(smallest[static_cast<size_t>(e)], start - span.end);
    } else if (span.epoch >= 0 && e != span.epoch) {
      return;  // a stream silent across a whole recording
    }
    span.epoch = e;
    span.end = end;
  }
  for (size_t e = 1; e < smallest.size(); ++e) {
    if (smallest[e] < 1e17 && smallest[e] > tolerance) {
      Fail("a join left a gap in every stream: not the smallest shift", -1, e);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool discontinuous = in.ConsumeBool();
  // Now and then times anywhere in 64 bits: then only what must hold
  // whatever the times (no crash, order, PTS >= DTS) is checked.
  const bool hostile = in.ConsumeIntegralInRange(0, 15) == 0;
  // Now and then only clean recordings and joins: see CheckSmallestShift.
  const bool clean = !hostile && discontinuous && in.ConsumeIntegralInRange(0, 3) == 0;
  const int streams = clean ? 2 : in.ConsumeIntegralInRange(1, 3);
  timeline::Timeline tl(discontinuous);
  std::vector<Source> sources(static_cast<size_t>(streams));
  for (int i = 0; i < streams; ++i) {
    Source& src = sources[static_cast<size_t>(i)];
    StreamClock& c = src.clock;
    c.kind = static_cast<timeline::Kind>(in.ConsumeIntegralInRange(0, 2));
    c.inTimeBase = Pick(in, kTimeBases);
    c.outTimeBase = Pick(in, kTimeBases);
    c.frameRate = Pick(in, kFrameRates);
    c.sampleRate = Pick(in, kSampleRates);
    c.frameSamples = Pick(in, kFrameSamples);
    c.reorderDelay = in.ConsumeIntegralInRange(0, 3);
    c.equalTimesAllowed = in.ConsumeBool();
    c.writerDelay = in.ConsumeIntegralInRange<int64_t>(0, 400);
    c.writerShifts = in.ConsumeBool();
    c.gapsLost = in.ConsumeIntegralInRange(0, 7) == 0;
    c.framesInSequence = in.ConsumeIntegralInRange(0, 7) == 0;
    if (clean) {
      // A film as MPEG-PS or MPEG-TS carry it: 25 fps video, then AAC or
      // MP2 audio, on the 90 kHz clock, into a clock of the output's.
      c.kind = i == 0 ? timeline::Kind::Video : timeline::Kind::Audio;
      c.inTimeBase = Rational{1, 90000};
      c.frameRate = Rational{25, 1};
      c.sampleRate = i == 0 ? 0 : 48000;
      c.frameSamples = in.ConsumeBool() ? 1024 : 1152;
      c.reorderDelay = 0;
      c.writerDelay = 0;
      c.gapsLost = false;
      c.framesInSequence = false;
    }
    // MPEG's 33-bit clock wraps; the generator wraps it (case 15).
    if (discontinuous && c.inTimeBase.num == 1 && c.inTimeBase.den == 90000 && in.ConsumeBool()) {
      c.wrapTicks = int64_t{1} << 33;
    }
    // A clean recording's streams share one clock.
    const int64_t startSeconds = clean ? kStartSeconds[0] : Pick(in, kStartSeconds);
    const int64_t start = Seconds(startSeconds, c.inTimeBase);
    c.start = in.ConsumeBool() ? kNoTime : start;
    if (c.kind == timeline::Kind::Audio && c.sampleRate > 0 && c.frameSamples > 0) {
      src.frame = Rescale(c.frameSamples, Rational{1, c.sampleRate}, c.inTimeBase);
    } else if (c.frameRate.num > 0) {
      src.frame = Rescale(c.frameRate.den, Rational{1, c.frameRate.num}, c.inTimeBase);
    } else {
      src.frame = Millis(40, c.inTimeBase);
    }
    src.frame = std::max<int64_t>(src.frame, 1);
    src.pattern = c.kind == timeline::Kind::Video && !clean ? in.ConsumeIntegralInRange(0, 2) : 0;
    src.next = start + in.ConsumeIntegralInRange<int64_t>(0, 3) * src.frame;
    src.lastDts = src.next;
    tl.SetStream(i, c);
  }

  std::vector<PacketTimes> sent;
  std::vector<int64_t> unwrapped;
  std::vector<int> epoch;
  int joins = 0;
  size_t lastJoinAt = 0;
  std::vector<Placed> placed;
  // Sends the packet with its times wrapped as its stream's clock has.
  const auto send = [&](int stream, PacketTimes t) {
    const uint64_t id = sent.size();
    const int64_t wrapped = sources[static_cast<size_t>(stream)].wrapped;
    unwrapped.push_back(t.dts);
    epoch.push_back(joins);
    if (wrapped != 0) {
      t.dts = t.dts == kNoTime ? kNoTime : t.dts - wrapped;
      t.pts = t.pts == kNoTime ? kNoTime : t.pts - wrapped;
    }
    sent.push_back(t);
    tl.Add(stream, id, t, placed);
    if (tl.Held() > (1u << 15) + 1) {
      Fail("held without bound", stream, id);
    }
  };
  while (in.remaining_bytes() > 0 && sent.size() < 400) {
    int op = in.ConsumeIntegralInRange(0, 15);
    if (clean) {
      // Each recording a few packets per stream long.
      op = op == 8 && sent.size() > lastJoinAt + 8 * sources.size() ? 8 : 0;
    }
    auto s = in.ConsumeIntegralInRange<size_t>(0, sources.size() - 1);
    if (clean) {
      // Interleaved as a muxer writes them: the stream furthest behind.
      const auto seconds = [](const Source& src) {
        return static_cast<double>(src.next) * static_cast<double>(src.clock.inTimeBase.num) /
               static_cast<double>(src.clock.inTimeBase.den);
      };
      for (size_t k = 0; k < sources.size(); ++k) {
        s = seconds(sources[k]) < seconds(sources[s]) ? k : s;
      }
    }
    Source& src = sources[s];
    const Rational tb = src.clock.inTimeBase;
    const int stream = static_cast<int>(s);
    // The next packet of a stream in order, shown as its pattern says.
    const auto next = [&](bool advance) {
      PacketTimes t;
      t.dts = src.next;
      const auto& shift = kReorder[static_cast<size_t>(src.pattern)];
      t.pts = src.next + shift[static_cast<size_t>(src.count % 4)] * src.frame;
      t.duration = !clean && in.ConsumeIntegralInRange(0, 7) == 0 ? 0 : src.frame;
      t.keyframe = src.clock.kind != timeline::Kind::Video || src.count % 12 == 0 || clean ||
                   in.ConsumeIntegralInRange(0, 31) == 0;
      if (advance) {
        src.lastDts = src.next;
        src.next += src.frame;
        ++src.count;
      }
      return t;
    };
    if (hostile && op >= 12) {
      PacketTimes t;
      t.dts = in.ConsumeIntegral<int64_t>();
      t.pts = in.ConsumeBool() ? t.dts : in.ConsumeIntegral<int64_t>();
      t.duration = in.ConsumeIntegral<int64_t>();
      t.keyframe = in.ConsumeBool();
      t.discard = in.ConsumeBool();
      send(stream, t);
      continue;
    }
    switch (op) {
      case 8: {  // a join: every clock moves together, give or take a lead-in
        // Clean joins go far enough to be joins whatever the streams do.
        constexpr std::array<int64_t, 4> kCleanJoins = {{-3000, -5000, 20000, 3600000}};
        const int64_t millis = clean ? Pick(in, kCleanJoins) : Pick(in, kJumpMillis);
        ++joins;
        lastJoinAt = sent.size();
        const bool leadIns = in.ConsumeBool();
        for (Source& other : sources) {
          const int64_t lead = leadIns ? in.ConsumeIntegralInRange<int64_t>(-15, 15) : 0;
          other.next += Millis(millis + lead, other.clock.inTimeBase);
        }
        break;
      }
      case 15:  // the stream's clock wraps where it is
        if (src.clock.wrapTicks > 0 && in.ConsumeBool()) {
          src.wrapped += src.clock.wrapTicks;
          break;
        }
        send(stream, next(true));
        break;
      case 9:  // one stream's clock jumps
        src.next += Millis(Pick(in, kJumpMillis), tb);
        break;
      case 10: {  // a time repeated
        PacketTimes t = next(false);
        t.pts += src.lastDts - t.dts;
        t.dts = src.lastDts;
        send(stream, t);
        break;
      }
      case 11: {  // a lone outlier
        PacketTimes t = next(true);
        const int64_t away = Millis(Pick(in, kJumpMillis), tb);
        t.dts += away;
        t.pts += away;
        send(stream, t);
        break;
      }
      case 12: {  // a few packets early
        const int count = in.ConsumeIntegralInRange(1, 4);
        const int64_t back = Millis(in.ConsumeIntegralInRange(1, 300), tb);
        for (int k = 0; k < count; ++k) {
          PacketTimes t = next(true);
          t.dts -= back;
          t.pts -= back;
          send(stream, t);
        }
        break;
      }
      case 13: {  // without times, or without a decoding time
        PacketTimes t = next(true);
        t.dts = kNoTime;
        if (in.ConsumeBool()) {
          t.pts = kNoTime;
        }
        send(stream, t);
        break;
      }
      case 14: {  // discarded: a decoder's preroll from the past, or a picture
        PacketTimes t = next(false);
        const int64_t back = in.ConsumeIntegralInRange<int64_t>(0, 30) * src.frame;
        t.dts -= back;
        t.pts -= back;
        t.discard = true;
        send(stream, t);
        break;
      }
      default:
        send(stream, next(true));
        break;
    }
  }
  tl.Flush(placed);
  gReport.clocks.clear();
  for (const Source& src : sources) {
    gReport.clocks.push_back(src.clock);
  }
  gReport.sent = &sent;
  gReport.placed = &placed;
  gReport.discontinuous = discontinuous;
  Check(sources, sent, unwrapped, placed, tl, hostile);
  if (clean) {
    CheckSmallestShift(sources, epoch, placed);
  }
  gReport.sent = nullptr;
  gReport.placed = nullptr;
  return 0;
}
