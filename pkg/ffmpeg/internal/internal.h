// Parts of the handle layer that its files share and its users do not see:
// the headers of this directory are not installed, unlike those beside it.
// Includes no FFmpeg header either.
#pragma once

#include <string>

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
// for a local file that is regular or absent, a new file beside it, which
// ReplaceOutputIO puts in its place; where that cannot keep what the file
// has, or its directory takes no new file, the file itself (also behind a
// link at the name), opened without truncation, with an I/O that holds what
// is written in memory until CommitOutputIO; anything else is opened as it
// is. Returns the library's status.
[[nodiscard]] int OpenOutputIO(AVFormatContext* ctx, const char* url);
// Returns true when `ctx` has an I/O that packets can be written to (not one
// that holds a header in memory).
[[nodiscard]] bool OutputIOReady(const AVFormatContext* ctx);
// Returns true when `ctx` writes beside a file that ReplaceOutputIO would
// replace.
[[nodiscard]] bool OutputReplacesFile(const AVFormatContext* ctx);
// Returns the path of a finished output that ReplaceOutputIO could neither
// put in its place nor remove; empty otherwise.
[[nodiscard]] std::string OutputLeftAt(const AVFormatContext* ctx);
// Returns a path that reads the finished file of an output written beside
// its name or in place, before ReplaceOutputIO (its descriptor under
// /proc/self/fd, which also reads a file without a name); empty for other
// outputs.
[[nodiscard]] std::string FinishedFilePath(AVFormatContext* ctx);
// Puts an output written beside its name in its place, with the owner,
// attributes and permission bits (less set-ID and sticky bits) of the file
// it replaces, synced first when it replaces one, and closes its file; the
// I/O stays until CloseOutputIO, for its position. Closes a file written in
// place. Does nothing for other outputs, or a second time. Returns the
// library's status; on failure the name is left as it was, and what was
// written is removed (see OutputLeftAt).
[[nodiscard]] int ReplaceOutputIO(AVFormatContext* ctx);
// Once the header has been written: truncates a file written in place and
// writes into it what was held; an output written beside its name takes
// packets from now on. Does nothing for other outputs. On failure the
// output is closed as CloseOutputIO does.
[[nodiscard]] int CommitOutputIO(AVFormatContext* ctx);
// Closes `ctx`'s I/O, whatever it is. A held output is dropped: nothing of
// it reaches the file, which is removed if OpenOutputIO created it; so is an
// output written beside its name that was not put in its place. Returns the
// library's status of the final flush or close.
int CloseOutputIO(AVFormatContext* ctx);

// Reads the first block of the WavPack file at `url`, a second time beside
// its reader, and returns the channel count its channel information states
// (bitstream::ReadWavPackChannels); 0 where it states none or cannot be read.
[[nodiscard]] int WavPackChannelsOf(const char* url);

}  // namespace ffmpeg::internal
