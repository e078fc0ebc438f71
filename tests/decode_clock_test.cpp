// The decode clock that the presentation-order units share, and those units
// on decode times near the ends of the 64-bit range, where a step between
// two times does not fit (the sanitized build fails on any overflow).
#include "timeline/decode_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "timeline/count_order.h"
#include "timeline/fill_order.h"
#include "timeline/frame_order.h"

namespace {

using timeline::DecodeClock;
using timeline::FrameKind;
using timeline::FrameTimes;
using timeline::kNoTime;

constexpr int64_t kFar = INT64_MAX - 100;

TEST(DecodeClock, LearnsOnlyStepsThatContinueIt) {
  struct Take {
    int64_t dts;
    int64_t duration;
  };
  struct Case {
    const char* name;
    std::vector<Take> takes;
    int64_t maxStep;
    int64_t wantStep;  // LastStep after the takes
    int64_t wantEnd;   // End after the takes
  };
  const Case cases[] = {
      {"steps of 10, no durations", {{0, 0}, {10, 0}, {20, 0}}, INT64_MAX, 10, 30},
      {"a duration wins over the step", {{0, 0}, {10, 0}, {20, 4}}, INT64_MAX, 10, 24},
      {"a step back is not learnt", {{0, 0}, {10, 0}, {5, 0}}, INT64_MAX, 10, 15},
      {"a step past the longest is not learnt", {{0, 0}, {10, 0}, {1000, 0}}, 100, 10, 1010},
      {"an unknown time is not learnt", {{0, 0}, {kNoTime, 0}, {10, 0}}, INT64_MAX, 0, 10},
      {"a step that does not fit is not learnt", {{-kFar, 0}, {kFar, 0}}, INT64_MAX, 0, kFar},
      {"an end that does not fit is unknown",
       {{kFar - 10, 0}, {kFar, 0}, {kFar, 200}},
       INT64_MAX,
       10,
       kNoTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeClock clock;
    for (const Take& take : c.takes) {
      clock.Take(take.dts, take.duration, c.maxStep);
    }
    EXPECT_EQ(clock.LastStep(), c.wantStep);
    EXPECT_EQ(clock.End(), c.wantEnd);
  }
}

TEST(DecodeClock, ContinuesOnlyForwardAndWithinTheLongestStep) {
  DecodeClock clock;
  EXPECT_FALSE(clock.Continues(0)) << "no last time yet";
  clock.Take(0, 0);
  EXPECT_TRUE(clock.Continues(10));
  EXPECT_FALSE(clock.Continues(0));
  EXPECT_FALSE(clock.Continues(-5));
  EXPECT_FALSE(clock.Continues(kNoTime));
  EXPECT_FALSE(clock.Continues(1000, 100));
  clock.Take(-kFar, 0);
  EXPECT_FALSE(clock.Continues(kFar)) << "a step that does not fit";
}

// Each unit takes times at both ends of the range, one after the other,
// and hands every frame out again.
TEST(DecodeClock, OrdersTakeTimesAtTheEndsOfTheRange) {
  const std::vector<int64_t> times = {-kFar, kFar, -kFar, kFar - 50, kFar};
  std::vector<FrameTimes> out;
  size_t handedOut = 0;

  timeline::FrameOrder frameOrder;
  timeline::FillOrder fillOrder(INT64_MAX);
  timeline::CountOrder countOrder(2);
  for (size_t i = 0; i < times.size(); ++i) {
    const FrameKind kind = i % 2 == 0 ? FrameKind::Reference : FrameKind::Bidirectional;
    frameOrder.Add(times[i], 0, kind, out);
    handedOut += out.size();
    fillOrder.Add(kNoTime, times[i], 0, kind, out);
    handedOut += out.size();
    countOrder.Add(times[i], 0, static_cast<int>(2 * i), false, out);
    handedOut += out.size();
  }
  frameOrder.Finish(out);
  handedOut += out.size();
  fillOrder.Finish(out);
  handedOut += out.size();
  countOrder.Finish(out);
  handedOut += out.size();
  EXPECT_EQ(handedOut, 3 * times.size());
}

}  // namespace
