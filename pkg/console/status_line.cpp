#include "status_line.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace console {

namespace {

// Whole seconds of a time that can be shown: negative and non-finite times
// read as 0.
long long WholeSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) {
    return 0;
  }
  // About 30,000 years: beyond it, the conversion would overflow.
  constexpr double kLongest = 1e12;
  return static_cast<long long>(std::floor(std::min(seconds, kLongest)));
}

std::string FormatSpeed(double factor) {
  char text[32];
  std::snprintf(text, sizeof text, factor < 100 ? "%.1fx" : "%.0fx", factor);
  return text;
}

std::string FormatPercent(double percent) {
  char text[8];
  std::snprintf(text, sizeof text, "%.0f%%", percent);
  return text;
}

// One part of the line, and how soon it goes when the line is too wide:
// the higher `rank`, the sooner.
struct Field {
  std::string text;
  int rank = 0;
};

}  // namespace

std::string FormatClock(double seconds) {
  const long long whole = WholeSeconds(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                whole % 60);
  return text;
}

std::string FormatSize(int64_t bytes) {
  if (bytes < 1024) {
    return std::to_string(std::max<int64_t>(bytes, 0)) + " B";
  }
  constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": that is already 1.0 MiB.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatStatus(const Progress& progress, size_t width) {
  std::vector<Field> fields;
  // A duration of 0 says as little as none.
  const double duration = progress.durationSeconds.value_or(0);
  const bool knowsDuration = duration > 0;
  if (progress.mediaSeconds) {
    const double media = std::max(*progress.mediaSeconds, 0.0);
    std::string position = FormatClock(media);
    if (knowsDuration) {
      position += " / " + FormatClock(duration);
    }
    fields.push_back({position, 0});
    if (knowsDuration) {
      const double percent = std::min(100.0, std::floor(100 * media / duration));
      fields.push_back({FormatPercent(percent), 1});
    }
    fields.push_back({FormatSize(progress.bytesWritten), 4});
    if (media > 0 && progress.elapsedSeconds > 0) {
      const double speed = media / progress.elapsedSeconds;
      fields.push_back({FormatSpeed(speed), 3});
      if (knowsDuration) {
        // Rounded up: "00:00:00 left" while some is left would be wrong.
        const double left = std::ceil(std::max(duration - media, 0.0) / speed);
        fields.push_back({FormatClock(left) + " left", 2});
      }
    }
  } else {
    fields.push_back({FormatSize(progress.bytesWritten), 0});
  }

  constexpr std::string_view kSeparator = "  ";
  for (;;) {
    std::string line;
    for (const Field& field : fields) {
      if (!line.empty()) {
        line += kSeparator;
      }
      line += field.text;
    }
    if (line.size() <= width || fields.size() == 1) {
      return line.substr(0, width);
    }
    fields.erase(std::max_element(fields.begin(), fields.end(),
                                  [](const Field& a, const Field& b) { return a.rank < b.rank; }));
  }
}

}  // namespace console
