// The library's log: the messages its muxers, demuxers and DumpFormat print
// on standard error, and a way to take them over.
#pragma once

#include <string_view>

namespace ffmpeg {

// Severities of the library's log messages (AV_LOG_*): the lower, the more
// severe. The library prints a message when its level is at most the
// library's log level, LogLevelInfo unless someone changed it.
inline constexpr int LogLevelError = 16;
inline constexpr int LogLevelWarning = 24;
inline constexpr int LogLevelInfo = 32;

// Receives one message of the library's log. `text` is what the library's
// own printer would print for it, colours aside: the "[muxer @ 0x...] "
// prefix when the message starts a line, then the message, with control
// characters other than \b to \r shown as '?'. A line can come in several
// messages; the one that ends it ends in '\n'. The view is valid only for
// the call.
using LogCallback = void (*)(void* opaque, int level, std::string_view text);

// Routes the library's log, for the whole process, to `callback(opaque,
// ...)` instead of standard error: every message the library would print
// at its log level goes to it, and no other. A null callback gives the
// library its own printer back. Calls are serialised, also when the
// library logs from threads of its own; a callback must not log through
// the library itself.
void SetLogCallback(LogCallback callback, void* opaque);

}  // namespace ffmpeg
