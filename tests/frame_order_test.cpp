// The presentation order on its own: frame types in decode order in,
// presentation and decode times out, no media.
#include "timeline/frame_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using timeline::FrameKind;
using timeline::FrameOrder;
using timeline::FrameTimes;
using timeline::kNoTime;

constexpr FrameKind R = FrameKind::Reference;
constexpr FrameKind B = FrameKind::Bidirectional;

struct Frame {
  int64_t dts;
  int64_t duration;
  FrameKind kind;
};

// Runs the frames through one order and returns every time it gave out, in
// the order given, with how many frames had left after each Add.
std::vector<FrameTimes> Times(const std::vector<Frame>& frames, std::vector<size_t>* released) {
  FrameOrder order;
  std::vector<FrameTimes> all;
  std::vector<FrameTimes> out;
  for (const Frame& frame : frames) {
    order.Add(frame.dts, frame.duration, frame.kind, out);
    all.insert(all.end(), out.begin(), out.end());
    released->push_back(all.size());
  }
  order.Finish(out);
  all.insert(all.end(), out.begin(), out.end());
  return all;
}

TEST(FrameOrder, TimesFromFrameTypes) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::vector<FrameTimes> want;  // {pts, dts} in decode order
    std::vector<size_t> released;  // frames out after each Add
  };
  const Case cases[] = {
      {"I P B B P B B: each reference shown when the next is decoded",
       {{0, 1, R}, {1, 1, R}, {2, 1, B}, {3, 1, B}, {4, 1, R}, {5, 1, B}, {6, 1, B}},
       {{0, -1}, {3, 0}, {1, 1}, {2, 2}, {6, 3}, {4, 4}, {5, 5}},
       {0, 1, 1, 1, 4, 4, 4}},
      {"no B-frames: shown at their decode times",
       {{0, 1, R}, {1, 1, R}, {2, 1, R}},
       {{0, -1}, {1, 0}, {2, 1}},
       {0, 1, 2}},
      // The step between decode times stands in for unknown durations, for
      // the shift and for the last reference frame.
      {"durations unknown, 40 ticks a frame",
       {{0, 0, R}, {40, 0, R}, {80, 0, B}, {120, 0, R}},
       {{0, -40}, {80, 0}, {40, 40}, {120, 80}},
       {0, 1, 1, 3}},
      {"leading B-frames of an open GOP leave at their decode times",
       {{0, 1, B}, {1, 1, B}, {2, 1, R}, {3, 1, B}},
       {{-1, -1}, {0, 0}, {3, 1}, {2, 2}},
       {1, 2, 2, 2}},
      {"a lone reference frame without duration or step", {{7, 0, R}}, {{7, 7}}, {0}},
      {"unknown decode times stay unknown",
       {{kNoTime, 1, R}, {kNoTime, 1, B}, {kNoTime, 1, R}},
       {{kNoTime, kNoTime}, {kNoTime, kNoTime}, {kNoTime, kNoTime}},
       {0, 0, 2}},
      {"times near the limits do not overflow",
       {{INT64_MAX - 1, 1, R}, {INT64_MAX, 1, R}},
       {{INT64_MAX - 1, INT64_MAX - 2}, {kNoTime, INT64_MAX - 1}},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> released;
    const std::vector<FrameTimes> got = Times(c.frames, &released);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(got[i].pts, c.want[i].pts);
      EXPECT_EQ(got[i].dts, c.want[i].dts);
    }
    EXPECT_EQ(released, c.released);
  }
}

// Every presentation time is at or after its decode time and each is used
// once: what a muxer checks before it stores a frame.
TEST(FrameOrder, LongRunIsAPermutationShownNoEarlierThanDecoded) {
  std::vector<Frame> frames;
  for (int64_t i = 0; i < 300; ++i) {
    frames.push_back({i, 1, i % 3 == 0 || i % 7 == 0 ? R : B});
  }
  std::vector<size_t> released;
  const std::vector<FrameTimes> got = Times(frames, &released);
  ASSERT_EQ(got.size(), frames.size());
  std::vector<bool> seen(frames.size(), false);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(got[i].dts, static_cast<int64_t>(i) - 1);
    EXPECT_GE(got[i].pts, got[i].dts);
    ASSERT_GE(got[i].pts, 0);
    ASSERT_LT(got[i].pts, 300);
    EXPECT_FALSE(seen[static_cast<size_t>(got[i].pts)]);
    seen[static_cast<size_t>(got[i].pts)] = true;
  }
}

}  // namespace
