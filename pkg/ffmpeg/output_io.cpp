// The output's I/O. A local file is written beside its name, into a new
// file of its directory, and put in its place (renamed over it) only once
// it is finished, so that no failure destroys an existing file and two runs
// writing one name leave one run's whole file, never a mix of both. Where
// the directory takes no new file, the file is written in place, but
// receives nothing until the header has been written, so that a header the
// writer refuses destroys no existing file and leaves no new one behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/internal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace ffmpeg::internal {

namespace {

// What the library's file I/O would buffer.
constexpr int kBufferSize = 32768;

// What the output context points at through its user data (`opaque`)
// while its I/O is one of ours.
struct OutputState {
  enum class Kind { Held, Beside };
  explicit OutputState(Kind k) : kind(k) {}
  Kind kind;
};

// An output whose bytes wait in memory, from OpenOutputIO until the commit
// or the close.
struct HeldOutput : OutputState {
  HeldOutput() : OutputState(Kind::Held) {}
  std::string url;
  std::string path;      // the file, for removal
  bool created = false;  // nothing was at `path` before OpenOutputIO
  // The file, opened without truncation to learn that it can be written;
  // nothing is written through it.
  AVIOContext* file = nullptr;
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

// An output written into a file of its own beside its name, from
// OpenOutputIO until ReplaceOutputIO renames it over the name or the close
// removes it.
struct BesideOutput : OutputState {
  BesideOutput() : OutputState(Kind::Beside) {}
  std::string path;  // the name it is to take
  std::string temp;  // the file written
  int fd = -1;
  mode_t mode = 0;             // the permission bits it is to have
  bool replaces = false;       // a file is at `path`
  bool headerWritten = false;  // packets may be written
};

// The library's write callbacks take a const buffer from libavformat 61 on.
#if LIBAVFORMAT_VERSION_MAJOR < 61
using WriteBuffer = uint8_t*;
#else
using WriteBuffer = const uint8_t*;
#endif

int HeldWrite(void* opaque, WriteBuffer buf, int size) {
  auto& held = *static_cast<HeldOutput*>(opaque);
  const size_t end = held.pos + static_cast<size_t>(size);
  // Exceptions stop here: the library sees an allocation failure.
  try {
    if (held.bytes.size() < end) {
      held.bytes.resize(end);
    }
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  std::memcpy(held.bytes.data() + held.pos, buf, static_cast<size_t>(size));
  held.pos = end;
  return size;
}

int64_t HeldSeek(void* opaque, int64_t offset, int whence) {
  auto& held = *static_cast<HeldOutput*>(opaque);
  const auto size = static_cast<int64_t>(held.bytes.size());
  int64_t target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = static_cast<int64_t>(held.pos) + offset;
      break;
    case SEEK_END:
      target = size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) {
    return AVERROR(EINVAL);
  }
  held.pos = static_cast<size_t>(target);
  return target;
}

int BesideWrite(void* opaque, WriteBuffer buf, int size) {
  const auto& out = *static_cast<BesideOutput*>(opaque);
  const uint8_t* data = buf;
  auto left = static_cast<size_t>(size);
  while (left > 0) {
    const ssize_t written = write(out.fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return AVERROR(errno);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return size;
}

int64_t BesideSeek(void* opaque, int64_t offset, int whence) {
  const auto& out = *static_cast<BesideOutput*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat info {};
    return fstat(out.fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t position = lseek(out.fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

// Returns the file a file: URL or plain path names, none for other
// protocols.
std::optional<std::string> LocalPath(const char* url) {
  const char* protocol = avio_find_protocol_name(url);
  if (protocol == nullptr || std::string_view(protocol) != "file") {
    return std::nullopt;
  }
  std::string_view path(url);
  if (path.starts_with("file:")) {
    path.remove_prefix(5);
  }
  return std::string(path);
}

// Where a finished output goes: a path that names a regular file or
// nothing yet, after following symbolic links, which stay as they are (the
// file they lead to is replaced). None for anything else, and for a link
// into /dev or /proc (standard output, a descriptor), whose file is the
// one already open and is written in place.
struct Destination {
  std::string path;
  bool exists = false;
  mode_t mode = 0;
};
std::optional<Destination> DestinationOf(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT && links == 0) {
        return Destination{path, false, 0};
      }
      return std::nullopt;  // a dangling link, a directory that is missing
    }
    if (S_ISREG(info.st_mode)) {
      return Destination{path, true, static_cast<mode_t>(info.st_mode & 07777)};
    }
    if (!S_ISLNK(info.st_mode)) {
      return std::nullopt;
    }
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096), '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) > target.size()) {
      return std::nullopt;
    }
    target.resize(static_cast<size_t>(length));
    if (target.starts_with("/dev/") || target.starts_with("/proc/")) {
      return std::nullopt;
    }
    if (!target.starts_with('/')) {
      const size_t slash = path.rfind('/');
      target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    path = std::move(target);
  }
  return std::nullopt;
}

// Returns the permission bits a new file gets here: 0666 less the umask.
mode_t NewFileMode() {
  const mode_t mask = umask(022);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Frees an I/O made with avio_alloc_context and its buffer.
void FreeCustomIO(AVIOContext** pb) {
  if (*pb) {
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
  }
}

// Drops an output of ours: a held one's memory, its probe handle and, when
// it was created for this output, the file; what was written beside a name
// that it has not replaced.
void Discard(AVFormatContext* ctx) {
  auto* state = static_cast<OutputState*>(ctx->opaque);
  ctx->opaque = nullptr;
  FreeCustomIO(&ctx->pb);
  if (state->kind == OutputState::Kind::Beside) {
    const std::unique_ptr<BesideOutput> beside(static_cast<BesideOutput*>(state));
    if (beside->fd >= 0) {
      close(beside->fd);
    }
    if (!beside->temp.empty()) {
      unlink(beside->temp.c_str());
    }
    return;
  }
  const std::unique_ptr<HeldOutput> held(static_cast<HeldOutput*>(state));
  avio_closep(&held->file);
  if (held->created) {
    std::remove(held->path.c_str());
  }
}

// Opens a new file beside `to` for `ctx` to write, named after it
// (".NAME.muxferry-XXXXXX", hidden from a plain listing). Returns the
// library's status; an error when the directory takes no new file.
int OpenBeside(AVFormatContext* ctx, const Destination& to) {
  auto beside = std::make_unique<BesideOutput>();
  beside->path = to.path;
  beside->replaces = to.exists;
  beside->mode = to.exists ? to.mode : NewFileMode();
  const size_t slash = to.path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : to.path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? to.path : to.path.substr(slash + 1);
  beside->temp = dir + "." + name + ".muxferry-XXXXXX";
  beside->fd = mkostemp(beside->temp.data(), O_CLOEXEC);
  if (beside->fd < 0) {
    return AVERROR(errno);
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* pb = buffer ? avio_alloc_context(buffer, kBufferSize, 1, beside.get(), nullptr,
                                                BesideWrite, BesideSeek)
                           : nullptr;
  if (!pb) {
    av_free(buffer);
    close(beside->fd);
    unlink(beside->temp.c_str());
    return AVERROR(ENOMEM);
  }
  ctx->pb = pb;
  ctx->opaque = static_cast<OutputState*>(beside.release());
  // A file has no reader waiting for each packet: the buffer goes out when
  // full, not after every packet (the library's default flushes after each
  // one that a writer puts straight into the I/O, as FLV and MPEG-TS do: a
  // write call per packet).
  ctx->flush_packets = 0;
  return 0;
}

}  // namespace

bool OutputIOReady(const AVFormatContext* ctx) {
  const auto* state = static_cast<const OutputState*>(ctx->opaque);
  return ctx->pb != nullptr &&
         (state == nullptr || (state->kind == OutputState::Kind::Beside &&
                               static_cast<const BesideOutput*>(state)->headerWritten));
}

bool OutputReplacesFile(const AVFormatContext* ctx) {
  const auto* state = static_cast<const OutputState*>(ctx->opaque);
  return state != nullptr && state->kind == OutputState::Kind::Beside &&
         static_cast<const BesideOutput*>(state)->replaces;
}

int OpenOutputIO(AVFormatContext* ctx, const char* url) {
  const std::optional<std::string> path = LocalPath(url);
  if (path) {
    if (const std::optional<Destination> to = DestinationOf(*path)) {
      const int ret = OpenBeside(ctx, *to);
      // A directory that takes no new file (read-only, or another's) may
      // still hold a file that can be written in place.
      if (ret != AVERROR(EACCES) && ret != AVERROR(EPERM)) {
        return ret;
      }
    }
  }
  struct stat info {};
  const bool absent = path && lstat(path->c_str(), &info) != 0 && errno == ENOENT;
  const bool regular = path && !absent && stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // Pipes, devices, dangling links and other protocols are written as they
  // are: there is no earlier state to keep.
  if (!absent && !regular) {
    return avio_open(&ctx->pb, url, AVIO_FLAG_WRITE);
  }
  auto held = std::make_unique<HeldOutput>();
  held->url = url;
  held->path = *path;
  held->created = absent;
  AVDictionary* options = nullptr;
  int ret = av_dict_set(&options, "truncate", "0", 0);
  if (ret >= 0) {
    ret = avio_open2(&held->file, url, AVIO_FLAG_WRITE, nullptr, &options);
  }
  av_dict_free(&options);
  if (ret < 0) {
    return ret;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, kBufferSize, 1, held.get(), nullptr, HeldWrite, HeldSeek)
             : nullptr;
  if (!pb) {
    av_free(buffer);
    avio_closep(&held->file);
    if (held->created) {
      std::remove(held->path.c_str());
    }
    return AVERROR(ENOMEM);
  }
  // Writers lay out a seekable file differently (Matroska leaves room for
  // its index, MP4 patches sizes): they must see what the file will be.
  pb->seekable = held->file->seekable;
  ctx->pb = pb;
  ctx->opaque = static_cast<OutputState*>(held.release());
  ctx->flush_packets = 0;  // a file, as above
  return 0;
}

int CommitOutputIO(AVFormatContext* ctx) {
  auto* state = static_cast<OutputState*>(ctx->opaque);
  if (!state) {
    return 0;
  }
  if (state->kind == OutputState::Kind::Beside) {
    static_cast<BesideOutput*>(state)->headerWritten = true;
    return 0;
  }
  auto* held = static_cast<HeldOutput*>(state);
  avio_flush(ctx->pb);
  if (ctx->pb->error < 0) {
    const int err = ctx->pb->error;
    Discard(ctx);
    return err;
  }
  // The file was opened without truncation; now it is replaced.
  avio_closep(&held->file);
  AVIOContext* file = nullptr;
  if (const int ret = avio_open(&file, held->url.c_str(), AVIO_FLAG_WRITE); ret < 0) {
    Discard(ctx);
    return ret;
  }
  avio_write(file, held->bytes.data(), static_cast<int>(held->bytes.size()));
  // The writer may have seeked back before it was done with the header.
  if (held->pos != held->bytes.size()) {
    avio_seek(file, static_cast<int64_t>(held->pos), SEEK_SET);
  }
  held->created = false;
  Discard(ctx);
  ctx->pb = file;
  return file->error;
}

int ReplaceOutputIO(AVFormatContext* ctx) {
  auto* state = static_cast<OutputState*>(ctx->opaque);
  if (!state || state->kind != OutputState::Kind::Beside) {
    return 0;
  }
  auto& beside = *static_cast<BesideOutput*>(state);
  if (beside.fd < 0) {
    return 0;  // placed already
  }
  avio_flush(ctx->pb);
  if (ctx->pb->error < 0) {
    return ctx->pb->error;
  }
  // A network file system may report a failed write only when the file is
  // closed; the name is taken only by a file that was wholly written.
  if (fchmod(beside.fd, beside.mode) != 0) {
    return AVERROR(errno);
  }
  const int fd = beside.fd;
  beside.fd = -1;
  if (close(fd) != 0 || rename(beside.temp.c_str(), beside.path.c_str()) != 0) {
    return AVERROR(errno);
  }
  // Placed: the close has nothing left to remove. The I/O stays until then,
  // for its position.
  beside.temp.clear();
  return 0;
}

int CloseOutputIO(AVFormatContext* ctx) {
  if (ctx->opaque) {
    Discard(ctx);
    return 0;
  }
  if (ctx->oformat && (ctx->oformat->flags & AVFMT_NOFILE)) {
    return 0;
  }
  return avio_closep(&ctx->pb);
}

}  // namespace ffmpeg::internal
