#include "log.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "internal/internal.h"

extern "C" {
#include <libavutil/log.h>
}

namespace ffmpeg {

static_assert(LogLevelError == AV_LOG_ERROR);
static_assert(LogLevelWarning == AV_LOG_WARNING);
static_assert(LogLevelInfo == AV_LOG_INFO);

namespace {

struct LogRoute {
  std::mutex mutex;
  LogCallback callback = nullptr;
  void* opaque = nullptr;
  // Whether the next message starts a line and so gets the context's
  // prefix; the formatter keeps it up to date, as the library's printer
  // does with its own.
  int printPrefix = 1;
};

LogRoute& TheLogRoute() {
  static LogRoute route;
  return route;
}

// How many QuietLog guards this thread holds.
thread_local int tQuiet = 0;

// The library's printer shows these control characters as '?'.
void Sanitize(std::string& text) {
  for (char& ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x08 || (byte > 0x0D && byte < 0x20)) {
      ch = '?';
    }
  }
}

void RouteMessage(void* avcl, int level, const char* fmt, va_list vl) {
  if (tQuiet > 0) {
    return;
  }
  // The level may carry a colour tint in its upper bits; the printer
  // judges the severity alone.
  if (level >= 0 && (level & 0xff) > av_log_get_level()) {
    return;
  }
  LogRoute& route = TheLogRoute();
  std::unique_lock<std::mutex> lock(route.mutex);
  if (!route.callback) {
    // Installed only for a QuietLog: other threads print as they would.
    lock.unlock();
    av_log_default_callback(avcl, level, fmt, vl);
    return;
  }
  // Formatting advances printPrefix, so a message too long for the first
  // buffer is formatted again from the state before it.
  const int printPrefixBefore = route.printPrefix;
  std::string text(1024, '\0');
  va_list again;
  va_copy(again, vl);
  int length = av_log_format_line2(avcl, level, fmt, vl, text.data(), static_cast<int>(text.size()),
                                   &route.printPrefix);
  if (length >= static_cast<int>(text.size())) {
    text.assign(static_cast<size_t>(length) + 1, '\0');
    route.printPrefix = printPrefixBefore;
    length = av_log_format_line2(avcl, level, fmt, again, text.data(),
                                 static_cast<int>(text.size()), &route.printPrefix);
  }
  va_end(again);
  if (length <= 0) {
    return;
  }
  text.resize(static_cast<size_t>(length));
  Sanitize(text);
  route.callback(route.opaque, level, text);
}

}  // namespace

namespace internal {

// The library's own printer cannot be told to skip a thread, so while a
// guard lives the route stands in front of it.
QuietLog::QuietLog() {
  if (tQuiet++ == 0) {
    LogRoute& route = TheLogRoute();
    const std::lock_guard<std::mutex> lock(route.mutex);
    if (!route.callback) {
      av_log_set_callback(RouteMessage);
    }
  }
}

QuietLog::~QuietLog() {
  if (--tQuiet == 0) {
    LogRoute& route = TheLogRoute();
    const std::lock_guard<std::mutex> lock(route.mutex);
    if (!route.callback) {
      av_log_set_callback(av_log_default_callback);
    }
  }
}

}  // namespace internal

void SetLogCallback(LogCallback callback, void* opaque) {
  LogRoute& route = TheLogRoute();
  {
    const std::lock_guard<std::mutex> lock(route.mutex);
    route.callback = callback;
    route.opaque = opaque;
    route.printPrefix = 1;
  }
  av_log_set_callback(callback || tQuiet > 0 ? RouteMessage : av_log_default_callback);
}

}  // namespace ffmpeg
