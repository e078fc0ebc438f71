// Presentation order from picture order counts on its own: order counts in
// decode order in, presentation and decode times out, no media.
#include "timeline/count_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using timeline::CountOrder;
using timeline::FrameTimes;
using timeline::kNoTime;

struct Frame {
  int64_t dts;
  int64_t duration;
  int count;
  bool restarts = false;
};

struct Outcome {
  std::vector<FrameTimes> times;  // every time given out, in the order given
  std::vector<size_t> released;   // frames out after each Add
  long long late = 0;
};

Outcome Times(int depth, const std::vector<Frame>& frames) {
  CountOrder order(depth);
  Outcome run;
  std::vector<FrameTimes> out;
  for (const Frame& f : frames) {
    order.Add(f.dts, f.duration, f.count, f.restarts, out);
    run.times.insert(run.times.end(), out.begin(), out.end());
    run.released.push_back(run.times.size());
  }
  order.Finish(out);
  run.times.insert(run.times.end(), out.begin(), out.end());
  run.late = order.LateFrames();
  return run;
}

// Frames one tick apart and one tick long, with these counts; a count
// marked by `restarts` starts a new run.
std::vector<Frame> Counts(const std::vector<int>& counts,
                          const std::vector<size_t>& restarts = {}) {
  std::vector<Frame> frames;
  for (size_t i = 0; i < counts.size(); ++i) {
    const bool restart = std::find(restarts.begin(), restarts.end(), i) != restarts.end();
    frames.push_back({static_cast<int64_t>(i), 1, counts[i], restart});
  }
  return frames;
}

TEST(CountOrder, TimesFromOrderCounts) {
  struct Case {
    const char* name;
    int depth;
    std::vector<Frame> frames;
    std::vector<FrameTimes> want;  // {pts, dts} in decode order
    std::vector<size_t> released;  // frames out after each Add
    long long late = 0;
  };
  const Case cases[] = {
      // x264's B-pyramid: a referenced B-frame between P and its
      // neighbours; two frames are decoded ahead.
      {"I P B b b: shown in count order, decode times two frames earlier",
       2,
       Counts({0, 8, 4, 2, 6}),
       {{0, -2}, {4, -1}, {2, 0}, {1, 1}, {3, 2}},
       {0, 0, 1, 1, 1}},
      {"an IDR picture starts a new run, shown after the one before",
       1,
       Counts({0, 4, 2, 0, 4, 2}, {3}),
       {{0, -1}, {2, 0}, {1, 1}, {3, 2}, {5, 3}, {4, 4}},
       {0, 1, 1, 3, 4, 4}},
      // Nothing was shown yet that the new run's counts could fall below.
      {"an IDR picture while the run before still waits whole",
       2,
       Counts({0, 4, 0, 2}, {2}),
       {{0, -2}, {1, -1}, {2, 0}, {3, 1}},
       {0, 0, 1, 2}},
      // An H.264 picture that resets the counts by memory management
      // is no IDR picture: the next count is at the bottom of the run.
      {"counts that restart unannounced start a new run too",
       1,
       Counts({0, 4, 2, 0, 4, 2}),
       {{0, -1}, {2, 0}, {1, 1}, {3, 2}, {5, 3}, {4, 4}},
       {0, 1, 1, 3, 4, 4}},
      // HEVC's CRA pictures continue the counts; their leading pictures
      // follow them in decode order and are shown before them.
      {"leading pictures of a CRA picture are shown before it",
       2,
       Counts({0, 4, 2, 1, 3, 8, 6, 5, 7}),
       {{0, -2}, {4, -1}, {2, 0}, {1, 1}, {3, 2}, {8, 3}, {6, 4}, {5, 5}, {7, 6}},
       {0, 0, 1, 1, 1, 1, 5, 5, 5}},
      {"no reordering: shown at the decode times",
       0,
       Counts({0, 2, 4}),
       {{0, 0}, {1, 1}, {2, 2}},
       {1, 2, 3}},
      // The B-frame arrives after P was shown: it is shown next, one frame
      // late, and the frames after it wait one frame more.
      {"a frame later than the depth allows is shown late",
       0,
       Counts({0, 4, 2, 6}),
       {{0, 0}, {1, 1}, {3, 2}, {4, 3}},
       {1, 2, 2, 3},
       1},
      {"decode times from durations where there are none",
       1,
       {{kNoTime, 40, 0}, {kNoTime, 40, 4}, {kNoTime, 40, 2}},
       {{0, -40}, {80, 0}, {40, 40}},
       {0, 1, 1}},
      {"the step between decode times stands in for unknown durations",
       1,
       {{100, 0, 0}, {110, 0, 4}, {120, 0, 2}},
       {{100, 90}, {120, 100}, {110, 110}},
       {0, 1, 1}},
      {"fewer frames than the depth", 2, {{0, 1, 0}}, {{0, -1}}, {0}},
      {"a negative depth counts as none", -3, Counts({0, 2}), {{0, 0}, {1, 1}}, {1, 2}},
      {"times near the limits do not overflow",
       1,
       {{INT64_MAX - 2, 1, 0}, {INT64_MAX - 1, 1, 4}, {INT64_MAX, 1, 2}},
       {{INT64_MAX - 2, INT64_MAX - 3}, {kNoTime, INT64_MAX - 2}, {INT64_MAX - 1, INT64_MAX - 1}},
       {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Times(c.depth, c.frames);
    ASSERT_EQ(run.times.size(), c.want.size());
    for (size_t i = 0; i < run.times.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(run.times[i].pts, c.want[i].pts);
      EXPECT_EQ(run.times[i].dts, c.want[i].dts);
    }
    EXPECT_EQ(run.released, c.released);
    EXPECT_EQ(run.late, c.late);
  }
}

// x264's default structure over many groups: P, a referenced B, two B on
// either side of it, an IDR picture every 48 frames, the last group cut
// short. Every frame is shown once, in count order within its run, runs one
// after the other, never before it is decoded.
TEST(CountOrder, LongPyramidIsShownInOrder) {
  std::vector<Frame> frames;
  std::vector<int64_t> shownAs;  // each frame's place in presentation order
  int64_t base = 0;
  for (int64_t idr = 0; idr < 7; ++idr) {
    const int64_t size = idr == 6 ? 23 : 48;
    std::vector<int> counts = {0};
    for (int k = 0; 4 * k + 4 < size; ++k) {
      for (int offset : {4, 2, 1, 3}) {
        counts.push_back(2 * (4 * k + offset));
      }
    }
    while (static_cast<int64_t>(counts.size()) < size) {
      counts.push_back(counts.back() + 100);
    }
    for (size_t i = 0; i < counts.size(); ++i) {
      frames.push_back({static_cast<int64_t>(frames.size()), 1, counts[i], i == 0});
      int64_t rank = 0;
      for (int other : counts) {
        rank += other < counts[i] ? 1 : 0;
      }
      shownAs.push_back(base + rank);
    }
    base += static_cast<int64_t>(counts.size());
  }
  const Outcome run = Times(2, frames);
  ASSERT_EQ(run.times.size(), frames.size());
  EXPECT_EQ(run.late, 0);
  for (size_t i = 0; i < run.times.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(run.times[i].dts, static_cast<int64_t>(i) - 2);
    EXPECT_EQ(run.times[i].pts, shownAs[i]);
    EXPECT_GE(run.times[i].pts, run.times[i].dts);
  }
}

}  // namespace
