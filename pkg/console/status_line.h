// The one-line status that a long run keeps at the foot of a terminal: its
// text, made from plain numbers, and when to draw it again. Knows neither
// the terminal nor any media library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace console {

// What a copy knows at one moment.
struct Progress {
  std::optional<double> mediaSeconds;     // media time reached, from the input's start
  std::optional<double> durationSeconds;  // the input's; none when unknown
  int64_t bytesWritten = 0;
  double elapsedSeconds = 0;  // wall-clock time since the copy began
};

// Returns "HH:MM:SS" for a time in seconds, rounded down; the hours take
// more digits past 99. Negative or non-finite times read as 0.
[[nodiscard]] std::string FormatClock(double seconds);

// Returns a byte count in bytes below 1 KiB ("512 B"), otherwise in the
// largest binary unit that keeps the number at 1 or more, with one decimal
// ("1.5 KiB", "23.0 MiB", "1.2 GiB", up to TiB).
[[nodiscard]] std::string FormatSize(int64_t bytes);

// Returns the status line, at most `width` characters:
//
//   00:41:07 / 02:58:30  23%  1.2 GiB  41.3x  00:03:12 left
//
// the media time reached against the duration, the percentage (rounded
// down, at most 100), the size written, the speed as a multiple of real
// time and the time left at that speed (rounded up). Without a duration there is no
// percentage and no time left; without a media time, only the size; speed
// and time left need some media time and some elapsed time. When the line
// is too wide, whole fields go, the least useful first (size, speed, time
// left, percentage), and a time that still does not fit is cut.
[[nodiscard]] std::string FormatStatus(const Progress& progress, size_t width);

// Decides when a loop redraws its status line without a timer: the loop
// calls CountPacket for every packet, reads the clock only when that says
// so (every `packetsPerCheck` packets), and redraws when Due says so (once
// `interval` passed since the last redraw, or since Start).
class RedrawPacer {
 public:
  using Clock = std::chrono::steady_clock;

  RedrawPacer(Clock::duration interval, int packetsPerCheck)
      : interval_(interval), packetsPerCheck_(packetsPerCheck > 0 ? packetsPerCheck : 1) {}

  // Counts time from `now`, and packets from none.
  void Start(Clock::time_point now) {
    last_ = now;
    sinceCheck_ = 0;
  }
  // Counts one packet; returns true for every `packetsPerCheck`-th.
  [[nodiscard]] bool CountPacket() {
    if (++sinceCheck_ < packetsPerCheck_) {
      return false;
    }
    sinceCheck_ = 0;
    return true;
  }
  // Returns true, counting a redraw made at `now`, when `interval` has
  // passed since the last one.
  [[nodiscard]] bool Due(Clock::time_point now) {
    if (now - last_ < interval_) {
      return false;
    }
    last_ = now;
    return true;
  }

 private:
  Clock::duration interval_;
  int packetsPerCheck_;
  int sinceCheck_ = 0;
  Clock::time_point last_{};
};

}  // namespace console
