#include "timeline/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using timeline::Kind;
using timeline::kNoTime;
using timeline::PacketTimes;
using timeline::Rational;
using timeline::StreamClock;
using timeline::Timeline;

constexpr Rational kTs{1, 90000};
constexpr Rational kMs{1, 1000};
constexpr int64_t kHour = 3600LL * 90000;
constexpr int64_t kDropped = INT64_MAX;  // wantDts of a packet that must be dropped

StreamClock Video(Rational in, Rational out, int64_t start = kNoTime, Rational rate = {25, 1}) {
  StreamClock c;
  c.kind = Kind::Video;
  c.inTimeBase = in;
  c.outTimeBase = out;
  c.start = start;
  c.frameRate = rate;
  return c;
}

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
  int stream;
  int64_t pts, dts, duration;
  bool key;
  int64_t wantPts, wantDts, wantDuration;
};

struct Case {
  std::string name;
  bool discontinuous;
  std::vector<StreamClock> streams;
  std::vector<Step> steps;
  long long wantAdjusted;
};

// 25 fps video frames of 3600 ticks in the 90 kHz clock.
constexpr int64_t F = 3600;
// A clock at 100 s, so that a restart at 1.4 s goes well back.
constexpr int64_t kAt100s = 100 * 90000;

std::vector<Case> Cases() {
  const StreamClock tsVideo = Video(kTs, kTs, 126000);
  return {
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
       0},
      {"a clock that jumps an hour forward continues seamlessly",
       true,
       {tsVideo},
       {{0, 126000, 126000, F, true, 0, 0, F},
        {0, 129600, 129600, F, false, F, F, F},
        {0, 129600 + kHour, 129600 + kHour, F, false, 2 * F, 2 * F, F},
        {0, 133200 + kHour, 133200 + kHour, F, false, 3 * F, 3 * F, F}},
       0},
      {"streams of a join start after the one that ended last",
       true,
       {Video(kTs, kTs, kAt100s), Audio(kTs, kTs, kAt100s, 48000, 1920)},
       {{0, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s, kAt100s, F, true, 0, 0, F},
        {1, kAt100s + F, kAt100s + F, F, true, F, F, F},  // audio runs one frame longer
        {0, 126000, 126000, F, true, F, F, F},            // the clock restarts
        {0, 129600, 129600, F, false, 2 * F, 2 * F, F},
        // Audio would overlap its own end: the segment moves on a frame.
        {1, 126000, 126000, F, true, 2 * F, 2 * F, F},
        {0, 133200, 133200, F, false, 4 * F, 4 * F, F}},
       0},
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
      {"a forward gap outside MPEG-TS is kept from the packet that confirms it",
       false,
       {Video(kMs, kMs, 0)},
       {{0, 0, 0, 40, true, 0, 0, 40},
        {0, 20000, 20000, 40, false, 40, 40, 40},
        {0, 20040, 20040, 40, false, 20040, 20040, 40}},
       1},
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
  };
}

TEST(Timeline, PlacesEveryPacketOfTheTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Timeline tl(c.discontinuous);
    for (size_t i = 0; i < c.streams.size(); ++i) {
      tl.SetStream(static_cast<int>(i), c.streams[i]);
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const Step& step = c.steps[i];
      PacketTimes t{step.pts, step.dts, step.duration, step.key};
      const bool kept = tl.Place(step.stream, t);
      if (step.wantDts == kDropped) {
        EXPECT_FALSE(kept);
        continue;
      }
      ASSERT_TRUE(kept);
      EXPECT_EQ(t.dts, step.wantDts);
      EXPECT_EQ(t.pts, step.wantPts);
      EXPECT_EQ(t.duration, step.wantDuration);
    }
    EXPECT_EQ(tl.AdjustedPackets(), c.wantAdjusted);
  }
}

TEST(Timeline, AacFromMillisecondsStaysOnItsSampleClockForMinutes) {
  Timeline tl(false);
  tl.SetStream(0, Audio(kMs, Rational{1, 44100}, 0));
  for (int64_t frame = 0; frame < 10000; ++frame) {
    const int64_t ms = (frame * 1024 * 1000 + 22050) / 44100;  // as a muxer rounds
    PacketTimes t{ms, ms, 23, true};
    ASSERT_TRUE(tl.Place(0, t));
    ASSERT_EQ(t.dts, frame * 1024) << "frame " << frame;
    ASSERT_EQ(t.duration, 1024);
  }
  EXPECT_EQ(tl.AdjustedPackets(), 0);
}

TEST(Timeline, MissingDecodeTimesOfReorderedVideoStartBeforeTheFirstPicture) {
  // Matroska gives B-frame video presentation times only at first.
  StreamClock video = Video(kMs, kMs, 0);
  video.reorderDelay = 2;
  Timeline tl(false);
  tl.SetStream(0, video);
  const struct {
    int64_t pts, dts, wantDts;
  } steps[] = {{23, kNoTime, -57}, {183, kNoTime, -17}, {103, 23, 23}, {63, 63, 63}};
  for (const auto& step : steps) {
    PacketTimes t{step.pts, step.dts, 40, step.dts == kNoTime && step.pts == 23};
    ASSERT_TRUE(tl.Place(0, t));
    EXPECT_EQ(t.dts, step.wantDts);
    EXPECT_EQ(t.pts, step.pts);
  }
  EXPECT_EQ(tl.AdjustedPackets(), 0);
}

TEST(Timeline, ReorderedPicturesWithoutPresentationTimeFollowTheLastSpacing) {
  // MPEG-PS packs two pictures in one PES: the second has no PTS.
  StreamClock video = Video(kTs, kTs, 0);
  video.reorderDelay = 1;
  Timeline tl(true);
  tl.SetStream(0, video);
  const struct {
    int64_t pts, dts, wantPts;
  } steps[] = {{10800, 0, 10800},
               {3600, 3600, 3600},
               {7200, 7200, 7200},
               {kNoTime, 10800, 21600},
               {14400, 14400, 14400}};
  for (const auto& step : steps) {
    PacketTimes t{step.pts, step.dts, F, step.dts == 0};
    ASSERT_TRUE(tl.Place(0, t));
    EXPECT_EQ(t.dts, step.dts);
    EXPECT_EQ(t.pts, step.wantPts);
  }
}

TEST(Timeline, StartIsTheEarliestStreamStartInAnyTimeBase) {
  Timeline tl(true);
  EXPECT_EQ(tl.Start(kMs), 0) << "no stream";
  tl.SetStream(0, Video(kTs, kTs, 133200));
  tl.SetStream(2, Audio(Rational{1, 44100}, kTs, 64827));  // 1.47 s
  tl.SetStream(3, Video(kTs, kTs, kNoTime));
  EXPECT_EQ(tl.Start(kMs), 1470);
  EXPECT_EQ(tl.Start(kTs), 132300);
}

TEST(Timeline, RescaleRoundsToTheNearestTick) {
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
  const int64_t times[] = {INT64_MAX, INT64_MIN + 1, 0, INT64_MAX - 1, INT64_MIN + 2};
  int64_t lastDts = INT64_MIN;
  for (const int64_t time : times) {
    PacketTimes t{time, time, INT64_MAX, true};
    ASSERT_TRUE(tl.Place(0, t));
    EXPECT_NE(t.dts, kNoTime);
    EXPECT_GE(t.pts, t.dts);
    EXPECT_GE(t.dts, lastDts);
    lastDts = t.dts;
  }
}

}  // namespace
