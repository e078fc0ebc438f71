// Parts of the handle layer that its files share and its users do not see:
// the headers of this directory are not installed, unlike those beside it.
// Includes no FFmpeg header either.
#pragma once

struct AVFormatContext;

namespace ffmpeg::internal {

// While one lives, the library's messages logged on this thread are
// dropped, for the layer's own trial runs of a writer, whose complaints
// are no concern of the user's. Other threads' messages go on as before.
class QuietLog {
 public:
  QuietLog();
  ~QuietLog();
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

// Opens `ctx`'s I/O for writing `url` (see OutputFormatContext::OpenOutput):
// a local file that is regular or absent is opened without truncation and
// `ctx` gets an I/O that holds what is written in memory; anything else is
// opened as it is. Returns the library's status.
[[nodiscard]] int OpenOutputIO(AVFormatContext* ctx, const char* url);
// Once the header has been written: truncates the file, writes into it what
// was held and hands `ctx` the file's own I/O. Does nothing for an output
// that was not held. On failure the output is closed as CloseOutputIO does.
[[nodiscard]] int CommitOutputIO(AVFormatContext* ctx);
// Closes `ctx`'s I/O, whatever it is. A held output is dropped: nothing of
// it reaches the file, which is removed if OpenOutputIO created it. Returns
// the library's status of the final flush.
int CloseOutputIO(AVFormatContext* ctx);

}  // namespace ffmpeg::internal
