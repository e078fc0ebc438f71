#include "timeline/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using timeline::Kind;
using timeline::kNoTime;
using timeline::PacketTimes;
using timeline::Placed;
using timeline::Rational;
using timeline::StreamClock;
using timeline::Timeline;

constexpr Rational kTs{1, 90000};
constexpr Rational kMs{1, 1000};
constexpr int64_t kHour = 3600LL * 90000;
constexpr int64_t kWrap = int64_t{1} << 33;  // MPEG's 33-bit clock
constexpr int64_t kDropped = INT64_MAX;      // wantDts of a packet that must be dropped

// Leaving out the start means that none was probed, and the timeline then takes it from the first
// packet: a first packet at 500 ms comes out at 0. Fields not set here, such as reorderDelay, keep
// their defaults until a test sets them.
StreamClock Video(Rational in, Rational out, int64_t start = kNoTime, Rational rate = {25, 1}) {
  StreamClock c;
  c.kind = Kind::Video;
  c.inTimeBase = in;
  c.outTimeBase = out;
  c.start = start;
  c.frameRate = rate;
  return c;
}

// The defaults describe AAC, 1024 samples at 44.1 kHz or about 23.2 ms a frame. Passing 0 for
// frameSamples leaves the frame length unstated, as the case of the glitch back does.
StreamClock Audio(Rational in, Rational out, int64_t start = kNoTime, int rate = 44100,
                  int frameSamples = 1024) {
  StreamClock c;
  c.kind = Kind::Audio;
  c.inTimeBase = in;
  c.outTimeBase = out;
  c.start = start;
  c.sampleRate = rate;
  c.frameSamples = frameSamples;
  return c;
}

// One packet in, and what must come out (in the output time base).
struct Step {
  // Index into the case's list of clocks, which is also the number the clock is registered under.
  int stream;
  // Given in the stream's input time base. Either time may be kNoTime and the duration may be 0,
  // in which case the timeline has to work them out.
  int64_t pts, dts, duration;
  bool key;
  int64_t wantPts, wantDts, wantDuration;
  // Stands last so that rows can leave it out; the rows are positional, so a new field placed
  // before it would shift their values.
  bool discard = false;
};

// Rows are filled by position too. wantAdjusted has to be written out, since it has no default
// here, while a case without a join can leave out wantSegments.
struct Case {
  std::string name;
  // Handed to the Timeline's constructor. When true, as for MPEG-TS, a lasting jump of the clock
  // is closed up; when false, a forward gap stays, so 20000 ms after a packet at 0 still comes out
  // as 20000.
  bool discontinuous;
  std::vector<StreamClock> streams;
  std::vector<Step> steps;
  // Packets moved away from where their own times would put them. Packets shifted with a whole new
  // segment do not count, and neither do dropped ones.
  long long wantAdjusted;
  long long wantSegments = 0;
};

// Feeds packets to a timeline with their index as id and returns what came
// back, after the end of the input, checking that it came back in order.
std::vector<Placed> Feed(Timeline& tl, const std::vector<Step>& steps) {
  // Gathers the results of the whole run. Add may keep a packet back until later ones show whether
  // a jump lasts, so what a call appends can belong to earlier packets.
  std::vector<Placed> placed;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    tl.Add(step.stream, i, PacketTimes{step.pts, step.dts, step.duration, step.key, step.discard},
           placed);
  }
  // Without this, packets still held at the end of the input would be missing from the result and
  // the size check below would fail.
  tl.Flush(placed);
  EXPECT_EQ(tl.Held(), 0u);
  // Dropped packets count as well: they come back with keep set to false. Tests can therefore
  // match results to steps by index.
  EXPECT_EQ(placed.size(), steps.size()) << "every packet comes back once";
  // The order is checked across the streams together, so a packet held in one stream also has to
  // hold back later packets of the others.
  for (size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(placed[i].id, i) << "in the order they went in";
  }
  return placed;
}

// 25 fps video frames of 3600 ticks in the 90 kHz clock, and 1024-sample
// audio frames at 48 kHz.
constexpr int64_t F = 3600;
// 1024 samples at 48 kHz are 1024 * 90000 / 48000 = 1920 ticks.
constexpr int64_t A = 1920;
// A clock at 100 s, so that a restart at 1.4 s goes well back.
constexpr int64_t kAt100s = 100 * 90000;
// A new recording that starts half a second before the old one ends.
constexpr int64_t kBack = kAt100s + 3 * F - 45000;

std::vector<Case> Cases() {
  const StreamClock tsVideo = Video(kTs, kTs, 126000);
  const StreamClock tsAudio = Audio(kTs, kTs, kAt100s, 48000, 1024);
  StreamClock matroskaAudio = Audio(kMs, kMs, 0, 48000, 40);
  matroskaAudio.equalTimesAllowed = true;
  std::vector<Case> cases = {
      {"the input's start becomes 0 and B-frame decode delay stays negative",
       true,
       {Video(kTs, kTs, 133200), Audio(kTs, kTs, 131110, 48000, 1024)},
       {{0, 133200, 126000, F, true, 2090, -5110, F},
        {1, 131110, 131110, 1920, true, 0, 0, 1920},
        {0, 147600, 129600, F, false, 16490, -1510, F}},
       0},
      {"a clock that restarts (two recordings joined) continues seamlessly",
       true,
       {Video(kTs, kTs, kAt100s)},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {0, kAt100s + F, kAt100s + F, F, false, F, F, F},
        {0, kAt100s + 2 * F, kAt100s + 2 * F, F, false, 2 * F, 2 * F, F},
        // The second recording starts on the same clock again.
        {0, 126000, 126000, F, true, 3 * F, 3 * F, F},
        {0, 129600, 129600, F, false, 4 * F, 4 * F, F},
        {0, 133200, 133200, F, false, 5 * F, 5 * F, F}},
       0,
       1},
      {"a 33-bit wrap inside a later recording continues it: only the join starts a segment",
       true,
       {[&] {
         StreamClock c = tsVideo;
         c.wrapTicks = kWrap;
         return c;
       }()},
       {{0, 126000, 126000, F, true, 0, 0, F},
        {0, 129600, 129600, F, false, F, F, F},
        // The second recording, 2 frames before its clock wraps.
        {0, kWrap - 2 * F, kWrap - 2 * F, F, true, 2 * F, 2 * F, F},
        // Decoded before the wrap, shown after it.
        {0, 0, kWrap - F, F, false, 4 * F, 3 * F, F},
        {0, F, 0, F, false, 5 * F, 4 * F, F},
        {0, 2 * F, F, F, false, 6 * F, 5 * F, F}},
       0,
       1},
      {"a clock that jumps an hour forward continues seamlessly",
       true,
       {tsVideo},
       {{0, 126000, 126000, F, true, 0, 0, F},
        {0, 129600, 129600, F, false, F, F, F},
        {0, 129600 + kHour, 129600 + kHour, F, false, 2 * F, 2 * F, F},
        {0, 133200 + kHour, 133200 + kHour, F, false, 3 * F, 3 * F, F}},
       0,
       1},
      {"a join places the new recording, all streams at one offset, after the old one's latest end",
       true,
       {Video(kTs, kTs, kAt100s), Audio(kTs, kTs, kAt100s, 48000, 1920)},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s + F, kAt100s + F, F, true, F, F, F},  // audio runs one frame longer
        {0, 126000, 126000, F, true, 2 * F, 2 * F, F},    // the clock restarts
        {0, 129600, 129600, F, false, 3 * F, 3 * F, F},
        {1, 126000, 126000, F, true, 2 * F, 2 * F, F},
        {0, 133200, 133200, F, false, 4 * F, 4 * F, F}},
       0,
       1},
      {"a packet of the old recording read after the new one began stays on the old clock",
       true,
       {Video(kTs, kTs, kAt100s), tsAudio},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s, kAt100s, A, true, 0, 0, A},
        {1, kAt100s + A, kAt100s + A, A, true, A, A, A},
        {0, kAt100s + F, kAt100s + F, F, false, F, F, F},
        {0, 126000, 126000, F, true, 2 * F, 2 * F, F},
        {0, 129600, 129600, F, false, 3 * F, 3 * F, F},
        {1, kAt100s + 2 * A, kAt100s + 2 * A, A, true, 2 * A, 2 * A, A},  // the old audio's last
        {1, 126000, 126000, A, true, 2 * F, 2 * F, A},
        {1, 126000 + A, 126000 + A, A, true, 2 * F + A, 2 * F + A, A}},
       0,
       1},
      // The video needs the larger shift: it follows on, and the audio,
      // which ended earlier, keeps its lead of 2000 ticks.
      {"a join read audio first keeps the new recording's offsets, each stream after its own end",
       true,
       {Video(kTs, kTs, kAt100s), tsAudio},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s, kAt100s, A, true, 0, 0, A},
        {1, kAt100s + A, kAt100s + A, A, true, A, A, A},
        {0, kAt100s + F, kAt100s + F, F, false, F, F, F},
        {1, 126000, 126000, A, true, 2 * F - 2000, 2 * F - 2000, A},
        {1, 126000 + A, 126000 + A, A, true, 2 * F - 2000 + A, 2 * F - 2000 + A, A},
        {0, 126000 + 2000, 126000 + 2000, F, true, 2 * F, 2 * F, F},
        {0, 129600 + 2000, 129600 + 2000, F, false, 3 * F, 3 * F, F}},
       0,
       1},
      {"a new recording whose audio starts 200 ms ahead of its video keeps that lead",
       true,
       {Video(kTs, kTs, kAt100s), tsAudio},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s, kAt100s, A, true, 0, 0, A},
        {1, kAt100s + A, kAt100s + A, A, true, A, A, A},
        {0, kAt100s + F, kAt100s + F, F, false, F, F, F},
        // The audio follows on from its own end, the video 200 ms after it.
        {0, 144000, 144000, F, true, 2 * A + 18000, 2 * A + 18000, F},
        {0, 147600, 147600, F, false, 2 * A + 18000 + F, 2 * A + 18000 + F, F},
        {1, 126000, 126000, A, true, 2 * A, 2 * A, A}},
       0,
       1},
      {"a join whose clock goes back less than a second is a segment when all streams jump",
       true,
       {Video(kTs, kTs, kAt100s), tsAudio},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s, kAt100s, A, true, 0, 0, A},
        {0, kAt100s + F, kAt100s + F, F, false, F, F, F},
        {1, kAt100s + A, kAt100s + A, A, true, A, A, A},
        {0, kAt100s + 2 * F, kAt100s + 2 * F, F, false, 2 * F, 2 * F, F},
        {1, kAt100s + 2 * A, kAt100s + 2 * A, A, true, 2 * A, 2 * A, A},
        {0, kBack, kBack, F, true, 3 * F, 3 * F, F},
        {0, kBack + F, kBack + F, F, false, 4 * F, 4 * F, F},
        {1, kBack, kBack, A, true, 3 * F, 3 * F, A},
        {1, kBack + A, kBack + A, A, true, 3 * F + A, 3 * F + A, A}},
       0,
       1},
      {"a join from a recording without B-frames to one with them decodes after the last",
       true,
       {Video(kTs, kTs, kAt100s)},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {0, kAt100s + F, kAt100s + F, F, false, F, F, F},
        {0, kAt100s + 2 * F, kAt100s + 2 * F, F, false, 2 * F, 2 * F, F},
        // Shown from where the old one ends, one tick late: decoded one frame
        // ahead, the first would otherwise decode with the old one's last.
        {0, 126000 + F, 126000, F, true, 3 * F + 1, 2 * F + 1, F},
        {0, 126000 + 3 * F, 126000 + F, F, false, 5 * F + 1, 3 * F + 1, F},
        {0, 126000 + 2 * F, 126000 + 2 * F, F, false, 4 * F + 1, 4 * F + 1, F}},
       0,
       1},
      {"a lone outlier an hour ahead goes between its neighbours",
       true,
       {tsVideo},
       {{0, 126000, 126000, F, true, 0, 0, F},
        {0, 129600, 129600, F, false, F, F, F},
        {0, 133200 + kHour, 133200 + kHour, F, false, 2 * F, 2 * F, F},
        {0, 136800, 136800, F, false, 3 * F, 3 * F, F},
        {0, 140400, 140400, F, false, 4 * F, 4 * F, F}},
       1},
      {"the same outlier outside MPEG-TS is not pushed onto later packets",
       false,
       {Video(kMs, kMs, 0)},
       {{0, 0, 0, 40, true, 0, 0, 40},
        {0, 40, 40, 40, false, 40, 40, 40},
        {0, 3600080, 3600080, 40, false, 80, 80, 40},
        {0, 120, 120, 40, false, 120, 120, 40}},
       1},
      {"a one-off glitch back goes where its predecessor ends",
       true,
       {Audio(kTs, kMs, 0, 48000, 0)},
       {{0, 0, 0, 1800, true, 0, 0, 20},
        {0, 1800, 1800, 1800, true, 20, 20, 20},
        {0, 3600 - 9000, 3600 - 9000, 1800, true, 40, 40, 20},
        {0, 5400 - 9000, 5400 - 9000, 1800, true, 60, 60, 20},
        {0, 7200, 7200, 1800, true, 80, 80, 20}},
       2},
      {"a packet that goes back outside MPEG-TS follows its predecessor",
       false,
       {Video(kMs, kMs, 0)},
       {{0, 0, 0, 40, true, 0, 0, 40},
        {0, 80, 80, 40, false, 80, 80, 40},
        {0, 60, 60, 40, false, 120, 120, 40},
        {0, 200, 200, 40, false, 200, 200, 40}},
       1},
      {"a forward gap outside MPEG-TS is kept",
       false,
       {Video(kMs, kMs, 0)},
       {{0, 0, 0, 40, true, 0, 0, 40},
        {0, 20000, 20000, 40, false, 20000, 20000, 40},
        {0, 20040, 20040, 40, false, 20040, 20040, 40}},
       0},
      {"a timestamp repeated in one stream moves that packet alone, by one tick",
       false,
       {Video(kMs, kMs, 0), Audio(kMs, Rational{1, 48000}, 0, 48000, 960)},
       {{0, 0, 0, 40, true, 0, 0, 40},
        {1, 0, 0, 20, true, 0, 0, 960},
        {0, 40, 40, 40, false, 40, 40, 40},
        {1, 20, 20, 20, true, 960, 960, 960},
        {0, 80, 80, 40, false, 80, 80, 40},
        {1, 40, 40, 20, true, 1920, 1920, 960},
        {0, 80, 80, 40, false, 81, 81, 40},  // from here on 40 ms early
        {1, 60, 60, 20, true, 2880, 2880, 960},
        {0, 120, 120, 40, false, 120, 120, 40},
        {0, 160, 160, 40, false, 160, 160, 40}},
       1},
      {"packets without a picture at the next frame's time move only that frame",
       false,
       {Video(kMs, kMs, 0)},
       {{0, 0, 0, 40, true, 0, 0, 40},
        {0, 40, 40, 40, false, 40, 40, 40},  // an SEI alone
        {0, 40, 40, 40, false, 41, 41, 40},
        {0, 80, 80, 40, false, 80, 80, 40},
        {0, 120, 120, 40, false, 120, 120, 40},  // an SEI alone
        {0, 120, 120, 40, false, 121, 121, 40},
        {0, 160, 160, 40, false, 160, 160, 40}},
       2},
      {"packets that meet in a coarser output time base stay apart",
       false,
       {Video(kTs, kMs, 0)},
       {{0, 0, 0, 30, true, 0, 0, 0}, {0, 30, 30, 30, false, 1, 1, 0}},
       1},
      {"AAC in milliseconds runs on its sample clock",
       false,
       {Audio(kMs, Rational{1, 44100}, 0)},
       {{0, 0, 0, 23, true, 0, 0, 1024},
        {0, 23, 23, 23, true, 1024, 1024, 1024},
        {0, 46, 46, 23, true, 2048, 2048, 1024},
        {0, 69, 69, 23, true, 3072, 3072, 1024},  // truncated, not rounded
        {0, 93, 93, 23, true, 4096, 4096, 1024},
        {0, 116, 116, 0, true, 5120, 5120, 1024},
        // A real gap of a second: the clock follows the input again.
        {0, 1139, 1139, 23, true, 50230, 50230, 1024}},
       0},
      {"a raw stream without timestamps follows its frame rate",
       false,
       {Video(Rational{1, 1200000}, Rational{1, 15360}, kNoTime, Rational{30, 1})},
       {{0, kNoTime, kNoTime, 40000, true, 0, 0, 512},
        {0, kNoTime, kNoTime, 40000, false, 512, 512, 512},
        {0, kNoTime, kNoTime, 0, false, 1024, 1024, 512}},
       0},
      {"video before the first keyframe is dropped, audio is not",
       true,
       {tsVideo, Audio(kTs, kTs, 126000, 48000, 1920)},
       {{0, 126000, 126000, F, false, 0, kDropped, 0},
        {1, 126000, 126000, 1920, true, 0, 0, 1920},
        {0, 129600, 129600, F, false, 0, kDropped, 0},
        {0, 133200, 133200, F, true, 7200, 7200, F},
        {0, 136800, 136800, F, false, 10800, 10800, F}},
       0},
      {"a video-only recording cut mid-GOP starts at its first keyframe",
       true,
       {tsVideo},
       {{0, 126000, 126000, F, false, 0, kDropped, 0},
        {0, 129600, 129600, F, false, 0, kDropped, 0},
        {0, 133200, 133200, F, true, 0, 0, F},
        {0, 136800, 136800, F, false, F, F, F}},
       0},
      {"priming before the probed start stays before 0",
       false,
       {Audio(Rational{1, 44100}, Rational{1, 44100}, 0)},
       {{0, -1024, -1024, 1024, true, -1024, -1024, 1024}, {0, 0, 0, 1024, true, 0, 0, 1024}},
       0},
      {"a stream without a probed start starts at its first packet",
       false,
       {Video(kMs, kMs)},
       {{0, 500, 500, 40, true, 0, 0, 40}, {0, 540, 540, 40, false, 40, 40, 40}},
       0},
      {"discarded audio inside what the stream holds goes; priming at the start stays",
       false,
       {Audio(Rational{1, 48000}, Rational{1, 48000}, 0, 48000, 1024)},
       {{0, -1024, -1024, 1024, true, -1024, -1024, 1024, true},
        {0, 0, 0, 1024, true, 0, 0, 1024},
        {0, 1024, 1024, 1024, true, 1024, 1024, 1024},
        {0, 2048, 2048, 1024, true, 2048, 2048, 1024},
        // A second edit's decoder preroll, given times inside the first.
        {0, 1024, 1024, 1024, true, 0, kDropped, 0, true},
        {0, 2048, 2048, 1024, true, 0, kDropped, 0, true},
        {0, 3072, 3072, 1024, true, 3072, 3072, 1024}},
       0},
      {"discarded pictures that the next keyframe overlaps go",
       false,
       {Video(kMs, kMs, 0)},
       {{0, 0, 0, 40, true, 0, 0, 40},
        {0, 40, 40, 40, false, 40, 40, 40},
        // The rest of a group of pictures after an edit ends.
        {0, 80, 80, 40, true, 0, kDropped, 0, true},
        {0, 120, 120, 40, false, 0, kDropped, 0, true},
        {0, 80, 80, 40, true, 80, 80, 40},
        {0, 120, 120, 40, false, 120, 120, 40}},
       0},
      {"discarded pictures after what the stream has shown go; those before it stay",
       false,
       {Video(kMs, kMs, 0)},
       {// The pictures before an edit's start that it needs for decoding.
        {0, -80, -80, 40, true, -80, -80, 40, true},
        {0, -40, -40, 40, false, -40, -40, 40, true},
        {0, 0, 0, 40, false, 0, 0, 40},
        {0, 40, 40, 40, false, 40, 40, 40},
        {0, 120, 80, 40, false, 120, 80, 40},
        // The rest of a group of pictures after the last edit ends, with
        // nothing after it: the keyframe at exactly the end and what
        // follows it.
        {0, 160, 120, 40, true, 0, kDropped, 0, true},
        {0, 200, 160, 40, false, 0, kDropped, 0, true},
        {0, 240, 200, 40, false, 0, kDropped, 0, true}},
       0},
  };

  // Frames of 40 samples at 48 kHz (TrueHD) on a millisecond clock, where
  // some meet in one tick: Matroska keeps the times, MPEG-TS counts samples.
  Case trueHd{"audio in frames shorter than its clock's tick keeps its times",
              false,
              {matroskaAudio, Audio(kMs, kTs, 0, 48000, 40)},
              {},
              0};
  for (int64_t frame = 0; frame < 24; ++frame) {
    const int64_t ms = (frame * 40 * 1000 + 24000) / 48000;  // as a muxer rounds
    trueHd.steps.push_back({0, ms, ms, 0, true, ms, ms, 1});
    trueHd.steps.push_back({1, ms, ms, 0, true, frame * 75, frame * 75, 75});
  }
  cases.push_back(trueHd);
  // The same frames from MPEG-TS's finer clock, which round to shared
  // milliseconds but follow each other: Matroska keeps the rounded times.
  // A frame that starts 2 ticks after its predecessor (where a looped
  // recording begins again) overlaps it: it gets a tick of its own.
  StreamClock tsToMatroska = Audio(kTs, kMs, 0, 48000, 40);
  tsToMatroska.equalTimesAllowed = true;
  Case fromTs{"frames that round to one tick keep it, unless one overlaps the one before",
              true,
              {tsToMatroska},
              {{0, 0, 0, 75, true, 0, 0, 1},
               {0, 75, 75, 75, true, 1, 1, 1},
               {0, 150, 150, 75, true, 2, 2, 1},
               {0, 225, 225, 75, true, 3, 3, 1},
               {0, 300, 300, 75, true, 3, 3, 1},
               {0, 302, 302, 75, true, 4, 4, 1}},  // from within the last
              1};
  cases.push_back(fromTs);
  return cases;
}

TEST(Timeline, PlacesEveryPacketOfTheTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new timeline for each case, so that clocks, held packets and counters do not carry over.
    Timeline tl(c.discontinuous);
    for (size_t i = 0; i < c.streams.size(); ++i) {
      tl.SetStream(static_cast<int>(i), c.streams[i]);
    }
    const std::vector<Placed> placed = Feed(tl, c.steps);
    long long adjusted = 0;
    // Feed reports a wrong count without stopping the test, so both sizes bound the loop to keep
    // the indexing in range.
    for (size_t i = 0; i < placed.size() && i < c.steps.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const Step& step = c.steps[i];
      const Placed& p = placed[i];
      EXPECT_EQ(p.stream, step.stream);
      // Counted before the check for dropped packets, so a dropped packet that was marked as
      // adjusted would show up as a wrong total.
      adjusted += p.adjusted ? 1 : 0;
      // The other expected values of such a row are placeholders and are not compared.
      if (step.wantDts == kDropped) {
        EXPECT_FALSE(p.keep);
        continue;
      }
      // A failure here leaves the whole test, so the cases after this one do not run; the
      // comparisons below let it go on.
      ASSERT_TRUE(p.keep);
      EXPECT_EQ(p.times.dts, step.wantDts);
      EXPECT_EQ(p.times.pts, step.wantPts);
      EXPECT_EQ(p.times.duration, step.wantDuration);
    }
    EXPECT_EQ(tl.AdjustedPackets(), c.wantAdjusted);
    // Checks the marks on the packets against the same number as the timeline's own counter, so
    // the two cannot drift apart.
    EXPECT_EQ(adjusted, c.wantAdjusted) << "packets marked as adjusted";
    EXPECT_EQ(tl.SegmentStarts(), c.wantSegments);
  }
}

// Feeds packets of stream 0 and returns the times they leave with.
std::vector<PacketTimes> FeedTimes(Timeline& tl, const std::vector<PacketTimes>& packets) {
  std::vector<Step> steps;
  for (const PacketTimes& t : packets) {
    // The zeros stand for the expected values, which Feed does not read; the callers compare the
    // returned times themselves.
    steps.push_back({0, t.pts, t.dts, t.duration, t.keyframe, 0, 0, 0, t.discard});
  }
  std::vector<PacketTimes> out;
  for (const Placed& p : Feed(tl, steps)) {
    // Not for input that should lose packets: a dropped one fails here, yet its times are still
    // added so that later indices keep matching.
    EXPECT_TRUE(p.keep);
    out.push_back(p.times);
  }
  return out;
}

// Ten thousand frames last about 232 s, long enough for a small error per frame to add up.
// Rescaling the 23 ms durations would give 1014 samples a frame instead of 1024.
TEST(Timeline, AacFromMillisecondsStaysOnItsSampleClockForMinutes) {
  Timeline tl(false);
  tl.SetStream(0, Audio(kMs, Rational{1, 44100}, 0));
  std::vector<PacketTimes> packets;
  for (int64_t frame = 0; frame < 10000; ++frame) {
    // Frame 3 lies at 69.66 ms and becomes 70 here, where the AAC case in the table has the
    // truncated 69. Converted alone, 70 ms would be sample 3087 instead of the expected 3072.
    const int64_t ms = (frame * 1024 * 1000 + 22050) / 44100;  // as a muxer rounds
    packets.push_back(PacketTimes{ms, ms, 23, true});
  }
  const std::vector<PacketTimes> out = FeedTimes(tl, packets);
  for (size_t frame = 0; frame < out.size(); ++frame) {
    // Stops at the first wrong frame, since one slip would otherwise be reported thousands of
    // times.
    ASSERT_EQ(out[frame].dts, static_cast<int64_t>(frame) * 1024) << "frame " << frame;
    ASSERT_EQ(out[frame].duration, 1024);
  }
  EXPECT_EQ(tl.AdjustedPackets(), 0);
}

TEST(Timeline, MissingDecodeTimesOfReorderedVideoStartBeforeTheFirstPicture) {
  // Matroska gives B-frame video presentation times only at first.
  StreamClock video = Video(kMs, kMs, 0);
  // Two frames of 40 ms lie between decoding and showing the first picture: 23 - 80 = -57, then
  // -57 + 40 = -17, which leads evenly into the first real decoding time, 23.
  video.reorderDelay = 2;
  Timeline tl(false);
  tl.SetStream(0, video);
  const struct {
    int64_t pts, dts, wantDts;
  } steps[] = {{23, kNoTime, -57}, {183, kNoTime, -17}, {103, 23, 23}, {63, 63, 63}};
  std::vector<PacketTimes> packets;
  for (const auto& step : steps) {
    // Marks only the first packet as a keyframe; video ahead of a keyframe would be dropped.
    packets.push_back(PacketTimes{step.pts, step.dts, 40, step.dts == kNoTime && step.pts == 23});
  }
  const std::vector<PacketTimes> out = FeedTimes(tl, packets);
  ASSERT_EQ(out.size(), std::size(steps));
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].dts, steps[i].wantDts);
    // Filling in decoding times must leave the given presentation times alone.
    EXPECT_EQ(out[i].pts, steps[i].pts);
  }
  EXPECT_EQ(tl.AdjustedPackets(), 0);
}

TEST(Timeline, ReorderedPicturesWithoutPresentationTimeFollowTheLastSpacing) {
  // MPEG-PS packs two pictures in one PES: the second has no PTS.
  StreamClock video = Video(kTs, kTs, 0);
  video.reorderDelay = 1;
  Timeline tl(true);
  tl.SetStream(0, video);
  // The picture without a presentation time is decoded at 10800 and expected at 21600, the same
  // 10800 ticks later that the first picture is shown after its decoding. The two pictures between
  // are shown as they are decoded; taking their distance of 0 would give 10800, the time the first
  // picture already has.
  const struct {
    int64_t pts, dts, wantPts;
  } steps[] = {{10800, 0, 10800},
               {3600, 3600, 3600},
               {7200, 7200, 7200},
               {kNoTime, 10800, 21600},
               {14400, 14400, 14400}};
  std::vector<PacketTimes> packets;
  for (const auto& step : steps) {
    // The first packet, the one decoded at 0, is the keyframe.
    packets.push_back(PacketTimes{step.pts, step.dts, F, step.dts == 0});
  }
  const std::vector<PacketTimes> out = FeedTimes(tl, packets);
  ASSERT_EQ(out.size(), std::size(steps));
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].dts, steps[i].dts);
    EXPECT_EQ(out[i].pts, steps[i].wantPts);
  }
}

// A video stream of 25 fps and an audio stream of 1024-sample frames at
// 48 kHz, both on the 90 kHz clock, interleaved by decoding time: `video`
// and `audio` give each frame's input time from its number.
template <typename VideoTime, typename AudioTime>
std::vector<Step> Interleaved(int videoFrames, int audioFrames, VideoTime video, AudioTime audio) {
  std::vector<Step> steps;
  int v = 0;
  int a = 0;
  while (v < videoFrames || a < audioFrames) {
    // Compares the even times of the frame numbers, not what video and audio return, so a jump in
    // those does not change the reading order. A tie goes to the video: the order begins with
    // video 0, audio 0, audio 1, video 1, since 3600 is past 1920 but not past 3840. Once one
    // stream runs out, the other supplies the rest.
    if (a >= audioFrames || (v < videoFrames && int64_t{v} * F <= int64_t{a} * A)) {
      const int64_t t = video(v);
      // A keyframe each second, beginning with frame 0, so no video is dropped at the start. The
      // expected times stay 0 because the callers check against formulas.
      steps.push_back({0, t, t, F, v % 25 == 0, 0, 0, 0});
      ++v;
    } else {
      const int64_t t = audio(a);
      steps.push_back({1, t, t, A, true, 0, 0, 0});
      ++a;
    }
  }
  return steps;
}

// Returns what came back for each stream, in order.
std::vector<std::vector<Placed>> ByStream(const std::vector<Placed>& placed) {
  // Room for streams 0 and 1; with a higher stream number, at() below throws instead of writing
  // out of range.
  std::vector<std::vector<Placed>> streams(2);
  for (const Placed& p : placed) {
    streams.at(static_cast<size_t>(p.stream)).push_back(p);
  }
  return streams;
}

TEST(Timeline, AStreamWhoseClockJumpsAloneContinuesOnItsOwn) {
  // MPEG-TS audio whose clock jumps an hour at 1 s while the video's goes on.
  Timeline tl(true);
  tl.SetStream(0, Video(kTs, kTs, 0));
  tl.SetStream(1, Audio(kTs, kTs, 0, 48000, 1024));
  // Audio frame 47 is the first at or after 1 s: 47 * 1920 = 90240, while frame 46 lies at 88320.
  // Both streams last about 3 s, so the video goes on well past the jump.
  const std::vector<Step> steps = Interleaved(
      75, 140, [](int v) { return int64_t{v} * F; },
      [](int a) { return int64_t{a} * A + (a >= 47 ? kHour : 0); });
  const auto streams = ByStream(Feed(tl, steps));
  for (size_t i = 0; i < streams[0].size(); ++i) {
    EXPECT_EQ(streams[0][i].times.dts, static_cast<int64_t>(i) * F) << "video frame " << i;
  }
  for (size_t i = 0; i < streams[1].size(); ++i) {
    // The hour is gone without a trace: frame 47 follows 46 by one frame, and the video above
    // keeps its times.
    EXPECT_EQ(streams[1][i].times.dts, static_cast<int64_t>(i) * A) << "audio frame " << i;
    EXPECT_EQ(streams[1][i].segmentStart, i == 47) << "audio frame " << i;
  }
  EXPECT_EQ(tl.SegmentStarts(), 1);
  EXPECT_EQ(tl.AdjustedPackets(), 0);
}

TEST(Timeline, AStreamSilentAtAJoinTakesTheNewSegmentWhenItShows) {
  // The second recording's audio starts 1.5 s after its video: the join is
  // decided on the video alone, after a second of it, and the audio keeps
  // its place in the recording.
  Timeline tl(true);
  tl.SetStream(0, Video(kTs, kTs, kAt100s));
  tl.SetStream(1, Audio(kTs, kTs, kAt100s, 48000, 1024));
  const int64_t lateAudio = 135000;  // 1.5 s in
  std::vector<Step> steps = Interleaved(
      75, 140, [](int v) { return kAt100s + int64_t{v} * F; },
      [](int a) { return kAt100s + int64_t{a} * A; });
  // Interleaved orders by frame number and knows nothing of the late start, so its order is used
  // only to generate the steps; they are split by stream and merged anew below.
  const std::vector<Step> second = Interleaved(
      75, 70, [](int v) { return 126000 + int64_t{v} * F; },
      [&](int a) { return 126000 + lateAudio + int64_t{a} * A; });
  // The second recording's audio comes where its times put it.
  std::vector<Step> video;
  std::vector<Step> audio;
  for (const Step& step : second) {
    (step.stream == 0 ? video : audio).push_back(step);
  }
  // The 38 video frames up to 133200 ticks come before the audio starts at 135000; frame 38, at
  // 136800, comes after it.
  steps.insert(steps.end(), video.begin(), video.begin() + 38);
  // Audio and video then take turns until the remaining 37 video frames are used up, and the last
  // 33 audio frames follow alone.
  for (size_t i = 0; i < audio.size(); ++i) {
    steps.push_back(audio[i]);
    if (38 + i < video.size()) {
      steps.push_back(video[38 + i]);
    }
  }
  const auto streams = ByStream(Feed(tl, steps));
  // 75 + 75 video and 140 + 70 audio frames. These stop the test on a mismatch because the checks
  // below index into the lists: 75 and 140 are the first frames of the second recording.
  ASSERT_EQ(streams[0].size(), 150u);
  ASSERT_EQ(streams[1].size(), 210u);
  // The old recording's video ends last, at 3 s: the new one starts there.
  EXPECT_EQ(streams[0][75].times.dts, 75 * F);
  EXPECT_TRUE(streams[0][75].segmentStart);
  // 270000 + 135000 = 405000. Joined to the end of its own stream, the audio would start at 268800
  // and run 1.5 s ahead of its picture.
  EXPECT_EQ(streams[1][140].times.dts, 75 * F + lateAudio);
  EXPECT_TRUE(streams[1][140].segmentStart);
  // Both streams mark their first packet of the new segment, yet the join counts once.
  EXPECT_EQ(tl.SegmentStarts(), 1);
  EXPECT_EQ(tl.AdjustedPackets(), 0);
}

TEST(Timeline, ARepeatedTimestampInMpegTsMovesOnePacketWhileTheOtherStreamGoesOn) {
  Timeline tl(true);
  tl.SetStream(0, Video(kTs, kTs, 0));
  tl.SetStream(1, Audio(kTs, kTs, 0, 48000, 1024));
  // From frame 30 on the video is one frame early for good: frame 30 repeats frame 29's 104400,
  // and frame 31 comes at 108000.
  const std::vector<Step> steps = Interleaved(
      75, 140, [](int v) { return int64_t{v} * F - (v >= 30 ? F : 0); },
      [](int a) { return int64_t{a} * A; });
  const auto streams = ByStream(Feed(tl, steps));
  for (size_t i = 0; i < streams[0].size(); ++i) {
    // Only the repeat is moved, to 104401, just enough to stay after its predecessor. Frame 31
    // keeps its 108000, and the lasting shift does not open a segment.
    const int64_t want = static_cast<int64_t>(i) * F - (i >= 30 ? F : 0) + (i == 30 ? 1 : 0);
    EXPECT_EQ(streams[0][i].times.dts, want) << "video frame " << i;
    EXPECT_EQ(streams[0][i].adjusted, i == 30) << "video frame " << i;
  }
  for (size_t i = 0; i < streams[1].size(); ++i) {
    EXPECT_EQ(streams[1][i].times.dts, static_cast<int64_t>(i) * A) << "audio frame " << i;
  }
  EXPECT_EQ(tl.SegmentStarts(), 0);
  EXPECT_EQ(tl.AdjustedPackets(), 1);
}

TEST(Timeline, StartIsTheEarliestStreamStartInAnyTimeBase) {
  Timeline tl(true);
  EXPECT_EQ(tl.Start(kMs), 0) << "no stream";
  // 133200 ticks are 1.48 s, later than the audio's 1.47 s, although the audio's number is smaller
  // only because of its coarser clock.
  tl.SetStream(0, Video(kTs, kTs, 133200));
  tl.SetStream(2, Audio(Rational{1, 44100}, kTs, 64827));  // 1.47 s
  // A stream without a known start must not take part in the search for the earliest; number 1 is
  // left unset as well.
  tl.SetStream(3, Video(kTs, kTs, kNoTime));
  EXPECT_EQ(tl.Start(kMs), 1470);
  EXPECT_EQ(tl.Start(kTs), 132300);

  // Opus in WebM: the reader starts the audio its codec delay early, and a
  // Matroska writer adds that delay back itself.
  Timeline webm(false);
  webm.SetStream(0, Video(kMs, kMs, 7));
  StreamClock opus = Audio(kMs, kMs, -7, 48000, 960);
  // The delay counts towards the stream's start: -7 + 7 = 0, which is earlier than the video's 7.
  // Without it the start would be -7.
  opus.writerDelay = 7;
  webm.SetStream(1, opus);
  EXPECT_EQ(webm.Start(kMs), 0);
}

TEST(Timeline, RescaleRoundsToTheNearestTick) {
  // Halves round away from zero on both sides, so 45 / 90 gives 1 and -45 / 90 gives -1. A missing
  // time stays missing, an empty target base leaves the value as it is, and results too large for
  // 64 bits stop at the limits. In the last row the product with 1000 would be 9e19, past the
  // limit of about 9.2e18, though the result fits.
  const struct {
    int64_t value;
    Rational from, to;
    int64_t want;
  } cases[] = {
      {1, kMs, kTs, 90},
      {45, kTs, kMs, 1},
      {-45, kTs, kMs, -1},
      {44, kTs, kMs, 0},
      {kNoTime, kTs, kMs, kNoTime},
      {7, kTs, Rational{}, 7},
      {INT64_MAX, kMs, kTs, INT64_MAX},
      {INT64_MIN + 1, kMs, kTs, INT64_MIN + 1},
      {-3, Rational{1, 2}, Rational{1, 1}, -2},
      {3, Rational{1, 2}, Rational{1, 1}, 2},
      // Beyond 64 bits in the middle of the conversion only.
      {90000000000000000, kTs, kMs, 1000000000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeline::Rescale(c.value, c.from, c.to), c.want) << c.value;
  }
}

TEST(Timeline, HostileTimesSaturateInsteadOfOverflowing) {
  Timeline tl(true);
  tl.SetStream(0, Video(kTs, kMs, INT64_MIN + 1));
  std::vector<PacketTimes> packets;
  // The clock swings between both ends of the range. With the start at INT64_MIN + 1, even
  // subtracting it from the first time goes past 64 bits, and adding the INT64_MAX duration to a
  // positive time does too.
  for (const int64_t time : {INT64_MAX, INT64_MIN + 1, int64_t{0}, INT64_MAX - 1, INT64_MIN + 2}) {
    packets.push_back(PacketTimes{time, time, INT64_MAX, true});
  }
  int64_t lastDts = INT64_MIN;
  for (const PacketTimes& t : FeedTimes(tl, packets)) {
    // A saturated time must not land on the value that means a missing one.
    EXPECT_NE(t.dts, kNoTime);
    EXPECT_GE(t.pts, t.dts);
    // Equal times are accepted here, since at the upper limit there is no later tick to move to.
    EXPECT_GE(t.dts, lastDts);
    lastDts = t.dts;
  }

  // Packets in order whose presentation times lie 2^64 ticks after their
  // decoding times (the fuzzer's find: the short way overflowed).
  Timeline far(false);
  far.SetStream(0, Video(kMs, kMs));
  // Without a probed start the first packet sets it, so the third packet's presentation time lies
  // 1.8e19 ticks from the start, about twice what int64_t can hold.
  constexpr int64_t kEarly = -9000000000000000000;
  const std::vector<PacketTimes> out =
      FeedTimes(far, {{kEarly, kEarly, 40, true},
                      {kEarly + 40, kEarly + 40, 40, false},
                      {9000000000000000000, kEarly + 80, 40, false}});
  ASSERT_EQ(out.size(), 3u);
  // The decoding times are only 40 ms apart, so they must still rise strictly, however far off the
  // presentation time is.
  EXPECT_GT(out[2].dts, out[1].dts);
  EXPECT_GE(out[2].pts, out[2].dts);
}

}  // namespace
