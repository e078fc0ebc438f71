// The output's I/O: a local file receives nothing until the header has been
// written, so that a header the writer refuses destroys no existing file
// and leaves no new one behind.
#include <sys/stat.h>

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

// An output whose bytes wait in memory. The output context points at it
// through its user data (`opaque`) from OpenOutputIO until the commit or
// the close.
struct HeldOutput {
  std::string url;
  std::string path;      // the file, for removal
  bool created = false;  // nothing was at `path` before OpenOutputIO
  // The file, opened without truncation to learn that it can be written;
  // nothing is written through it.
  AVIOContext* file = nullptr;
  std::vector<uint8_t> bytes;
  size_t pos = 0;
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

// Frees an I/O made with avio_alloc_context and its buffer.
void FreeCustomIO(AVIOContext** pb) {
  if (*pb) {
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
  }
}

// Drops a held output: its memory, the probe handle and, when it was
// created for this output, the file.
void Discard(AVFormatContext* ctx) {
  std::unique_ptr<HeldOutput> held(static_cast<HeldOutput*>(ctx->opaque));
  ctx->opaque = nullptr;
  FreeCustomIO(&ctx->pb);
  avio_closep(&held->file);
  if (held->created) {
    std::remove(held->path.c_str());
  }
}

}  // namespace

int OpenOutputIO(AVFormatContext* ctx, const char* url) {
  const std::optional<std::string> path = LocalPath(url);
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
  ctx->opaque = held.release();
  return 0;
}

int CommitOutputIO(AVFormatContext* ctx) {
  auto* held = static_cast<HeldOutput*>(ctx->opaque);
  if (!held) {
    return 0;
  }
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
