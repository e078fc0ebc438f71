// Clocks that wrap: MPEG's 33-bit time stamps, and any clock of a known
// wrap.
#pragma once

#include <climits>
#include <cstdint>

namespace bitstream {

// MPEG's time stamps (PES PTS and DTS, the PCR's base) count 90 kHz ticks
// in 33 bits.
inline constexpr int64_t kMpegTimestampWrap = int64_t{1} << 33;

// Returns the time that differs from `t` by whole wraps of `wrap` ticks
// (> 0) and lies nearest to `near`; `t` as it is where that time would not
// fit in an int64_t above INT64_MIN (which callers keep for "no time").
[[nodiscard]] constexpr int64_t NearestByWraps(int64_t t, int64_t near, int64_t wrap) {
  __extension__ typedef __int128 Wide;
  const Wide gap = Wide{near} - t + wrap / 2;
  const Wide steps = gap / wrap - (gap % wrap < 0 ? 1 : 0);
  const Wide nearest = Wide{t} + steps * wrap;
  return nearest <= INT64_MIN || nearest > INT64_MAX ? t : static_cast<int64_t>(nearest);
}

// Returns the time of the 33-bit stamp `stamp` that lies nearest to `near`;
// the stamp as it is when `near` is INT64_MIN (no time known yet).
[[nodiscard]] constexpr int64_t UnwrapMpegTimestamp(int64_t stamp, int64_t near) {
  return near == INT64_MIN ? stamp : NearestByWraps(stamp, near, kMpegTimestampWrap);
}

}  // namespace bitstream
