// The status line's text and pacing, from plain numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "console/status_line.h"

namespace {

using console::FormatStatus;
using console::Progress;

TEST(StatusText, ClockTimes) {
  // Fractions are cut, not rounded: 3599.5 stays at 00:59:59. Hours run on past a day, so 360000 s
  // is 100:00:00. Negative and NaN input shows as zero, and huge input is capped: 277777777:46:40
  // is exactly 10^12 seconds.
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "00:00:00"},
      {59.999, "00:00:59"},
      {60, "00:01:00"},
      {3599.5, "00:59:59"},
      {10710, "02:58:30"},
      {360000, "100:00:00"},
      {-5, "00:00:00"},
      {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
      {1e300, "277777777:46:40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(console::FormatClock(c.seconds), c.want);
  }
}

TEST(StatusText, Sizes) {
  // Below 1024 the count is whole bytes, above it one decimal: 1536 / 1024 = 1.5 KiB. TiB is the
  // largest unit, so 3 * 2^50 bytes read 3072.0 TiB. A negative count shows as 0 B.
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      // 1023.999 KiB would round to "1024.0 KiB".
      {1048575, "1.0 MiB"},
      {23 * 1024 * 1024, "23.0 MiB"},
      {1288490189, "1.2 GiB"},
      {int64_t{5} << 40, "5.0 TiB"},
      {int64_t{3} << 50, "3072.0 TiB"},
      {-1, "0 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(console::FormatSize(c.bytes), c.want);
  }
}

TEST(StatusText, Lines) {
  // 41:07 of a 2:58:30 recording in 59.7 s: 41.3 times real time, and the
  // 8243 s left take 199.5 s more.
  const Progress film{2467, 10710, 1288490189, 59.7};
  // Without a duration the total, the percentage and the time left go; the speed needs only media
  // time over elapsed time, 2467 / 59.7.
  const Progress live{2467, std::nullopt, 1288490189, 59.7};
  // The full film line has 55 characters. Parts go in a fixed order until the rest fits: without
  // the size 46, without the speed 39, without the time left 24, without the percentage 19; below
  // that the text is cut. Past the duration, the percentage stops at 100 and the time left at
  // zero. At 10 s of media in 40 s, the other 7190 s take 28760 s, or 07:59:20.
  struct Case {
    const char* name;
    Progress progress;
    size_t width;
    const char* want;
  } cases[] = {
      {"everything", film, 80, "00:41:07 / 02:58:30  23%  1.2 GiB  41.3x  00:03:20 left"},
      {"no duration", live, 80, "00:41:07  1.2 GiB  41.3x"},
      {"a duration of 0", {2467, 0, 1288490189, 59.7}, 80, "00:41:07  1.2 GiB  41.3x"},
      {"no media time yet", {std::nullopt, 10710, 4096, 0.3}, 80, "4.0 KiB"},
      {"nothing copied", {0, 10710, 0, 0.3}, 80, "00:00:00 / 02:58:30  0%  0 B"},
      {"no time elapsed", {12, 10710, 0, 0}, 80, "00:00:12 / 02:58:30  0%  0 B"},
      {"past the duration",
       {10800, 10710, 2048, 100},
       80,
       "03:00:00 / 02:58:30  100%  2.0 KiB  108x  00:00:00 left"},
      {"fast",
       {3600, 7200, 2048, 2},
       80,
       "01:00:00 / 02:00:00  50%  2.0 KiB  1800x  00:00:02 left"},
      {"slower than real time",
       {10, 7200, 2048, 40},
       80,
       "00:00:10 / 02:00:00  0%  2.0 KiB  0.2x  07:59:20 left"},
      {"narrow: no size", film, 50, "00:41:07 / 02:58:30  23%  41.3x  00:03:20 left"},
      {"narrower: no speed", film, 40, "00:41:07 / 02:58:30  23%  00:03:20 left"},
      {"narrower still: no time left", film, 30, "00:41:07 / 02:58:30  23%"},
      {"only the times", film, 20, "00:41:07 / 02:58:30"},
      {"cut", film, 10, "00:41:07 /"},
      {"no room", film, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = FormatStatus(c.progress, c.width);
    EXPECT_EQ(line, c.want);
    EXPECT_LE(line.size(), c.width);
  }
}

// With a check every 4 packets and a 250 ms interval: the clock is asked on
// packets 4, 8, 12, ... and a redraw is due once 250 ms have passed since
// the start or the last redraw.
TEST(StatusPacing, ReadsTheClockEverySoManyPacketsAndRedrawsAfterTheInterval) {
  using Clock = console::RedrawPacer::Clock;
  using std::chrono::milliseconds;
  // Time points are computed from a fixed start, so the test neither sleeps nor depends on the
  // machine's speed.
  const Clock::time_point start{};
  console::RedrawPacer pacer(milliseconds(250), 4);
  pacer.Start(start);
  std::vector<int> checks;
  for (int packet = 1; packet <= 12; ++packet) {
    if (pacer.CountPacket()) {
      checks.push_back(packet);
    }
  }
  EXPECT_EQ(checks, (std::vector<int>{4, 8, 12}));

  // The steps share one pacer, and a true answer restarts the interval at the time asked. After
  // the redraw at 250 the next is due from 500, so 499 is too early; the late one at 600 moves the
  // next to 850, not 750.
  struct Step {
    int atMs;
    bool due;
  } steps[] = {{0, false},   {249, false}, {250, true},  {251, false},
               {499, false}, {600, true},  {849, false}, {850, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    EXPECT_EQ(pacer.Due(start + milliseconds(step.atMs)), step.due);
  }

  // Start counts time and packets afresh.
  EXPECT_FALSE(pacer.CountPacket());
  // The packet counted just before must be forgotten, so the check comes on the fourth packet from
  // here, not the third. The last redraw was at 850, so without the restart 1100 would already be
  // due.
  pacer.Start(start + milliseconds(1000));
  EXPECT_FALSE(pacer.Due(start + milliseconds(1100)));
  EXPECT_FALSE(pacer.CountPacket());
  EXPECT_FALSE(pacer.CountPacket());
  EXPECT_FALSE(pacer.CountPacket());
  EXPECT_TRUE(pacer.CountPacket());

  // Zero is allowed for both settings: a check every 0 packets means on each packet, and an
  // interval of 0 is due at the very moment of Start.
  console::RedrawPacer everyPacket(milliseconds(0), 0);
  everyPacket.Start(start);
  EXPECT_TRUE(everyPacket.CountPacket());
  EXPECT_TRUE(everyPacket.Due(start));
}

}  // namespace
