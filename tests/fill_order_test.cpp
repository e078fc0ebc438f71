// Filling in the presentation times of MPEG-1/2 frames that have none, on
// its own: times and frame types in decode order in, times out, no media.
#include "timeline/fill_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using timeline::FillOrder;
using timeline::FrameKind;
using timeline::FrameTimes;
using timeline::kNoTime;

constexpr FrameKind R = FrameKind::Reference;
constexpr FrameKind B = FrameKind::Bidirectional;
constexpr int64_t N = kNoTime;

struct Frame {
  int64_t pts;
  int64_t dts;
  int64_t duration;
  FrameKind kind;
};

TEST(FillOrder, FillsWhatIsMissingAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::vector<FrameTimes> want;  // {pts, dts} in decode order
    std::vector<size_t> released;  // frames out after each Add
  };
  const Case cases[] = {
      // As a raw stream's reader hands it out: decode times one frame
      // apart, B-frames shown at theirs, the first I-frame too.
      {"raw: every reference frame shown when the next is decoded",
       {{0, 0, 1, R}, {N, 1, 1, R}, {2, 2, 1, B}, {3, 3, 1, B}, {N, 4, 1, R}, {5, 5, 1, B}},
       {{1, 0}, {4, 1}, {2, 2}, {3, 3}, {6, 4}, {5, 5}},
       {0, 1, 1, 1, 4, 4}},
      // MPEG-PS: the first frame of each PES packet has real times; the
      // frames that share it have none, or the reader's guess for B-frames.
      {"MPEG-PS: real presentation times stay",
       {{1, 0, 1, R},
        {N, 1, 1, R},
        {2, 2, 1, B},
        {3, 3, 1, B},
        {7, 4, 1, R},
        {5, 5, 1, B},
        {N, 6, 1, B},
        {N, 7, 1, R},
        {8, 8, 1, B}},
       {{1, 0}, {4, 1}, {2, 2}, {3, 3}, {7, 4}, {5, 5}, {6, 6}, {9, 7}, {8, 8}},
       {1, 1, 1, 1, 5, 6, 7, 7, 7}},
      {"a join: the waiting frame is shown after the frames before it",
       {{N, 7, 1, R}, {8, 8, 1, B}, {1, 0, 1, R}, {N, 1, 1, R}},
       {{9, 7}, {8, 8}, {1, 0}, {2, 1}},
       {0, 0, 3, 3}},
      {"a jump forward beyond the step that continues the clock",
       {{N, 7, 1, R}, {8, 8, 1, B}, {1001, 1000, 1, R}},
       {{9, 7}, {8, 8}, {1001, 1000}},
       {0, 0, 3}},
      {"a jump forward within the step",
       {{N, 7, 1, R}, {8, 8, 1, B}, {N, 12, 1, R}},
       {{12, 7}, {8, 8}, {13, 12}},
       {0, 0, 2}},
      {"decode times from durations where there are none",
       {{N, 40, 40, R}, {N, N, 40, R}, {N, N, 40, B}},
       {{80, 40}, {160, 80}, {120, 120}},
       {0, 1, 1}},
      {"the step between decode times stands in for unknown durations",
       {{N, 0, 0, R}, {N, 2, 0, R}},
       {{2, 0}, {4, 2}},
       {0, 1}},
      {"a first frame without decode time keeps unknown times",
       {{N, N, 1, R}, {N, N, 1, B}},
       {{N, N}, {N, N}},
       {0, 0}},
      {"times near the limits do not overflow",
       {{N, INT64_MAX - 1, 1, R}, {N, INT64_MAX, 1, R}},
       {{INT64_MAX, INT64_MAX - 1}, {N, INT64_MAX}},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillOrder order(5);
    std::vector<FrameTimes> got;
    std::vector<size_t> released;
    std::vector<FrameTimes> out;
    for (const Frame& f : c.frames) {
      order.Add(f.pts, f.dts, f.duration, f.kind, out);
      got.insert(got.end(), out.begin(), out.end());
      released.push_back(got.size());
    }
    order.Finish(out);
    got.insert(got.end(), out.begin(), out.end());
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(got[i].pts, c.want[i].pts);
      EXPECT_EQ(got[i].dts, c.want[i].dts);
    }
    EXPECT_EQ(released, c.released);
  }
}

}  // namespace
