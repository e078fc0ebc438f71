#include <memory>
#include <new>
#include <span>

#include "bitstream/ts_watch.h"
#include "internal/input_io.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace ffmpeg::internal {

namespace {

// The library's own I/O reads files in blocks of this size.
constexpr int kBlockBytes = 32768;

struct Watched {
  AVIOContext* inner = nullptr;
  bitstream::TsWatch watch;
};

int ReadWatched(void* opaque, uint8_t* buf, int size) {
  auto* w = static_cast<Watched*>(opaque);
  const int64_t pos = avio_tell(w->inner);
  // A file is read straight into the block, whole (the I/O it wraps keeps
  // no copy: it was opened for direct reads); anything else as the
  // library's own I/O reads it, once, what there is, without waiting for a
  // whole block from a pipe or a network stream.
  const int read = w->inner->seekable != 0 ? avio_read(w->inner, buf, size)
                                           : avio_read_partial(w->inner, buf, size);
  if (read > 0) {
    w->watch.Take(pos, std::span<const uint8_t>(buf, static_cast<size_t>(read)));
  } else if (read == AVERROR_EOF) {
    w->watch.End(pos);
  }
  return read == 0 ? AVERROR_EOF : read;
}

int64_t SeekWatched(void* opaque, int64_t offset, int whence) {
  auto* w = static_cast<Watched*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) {
    return avio_size(w->inner);
  }
  return avio_seek(w->inner, offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

AVIOContext* WatchedInputIO(AVIOContext* inner) {
  std::unique_ptr<Watched> w(new (std::nothrow) Watched);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBlockBytes));
  if (!w || !buffer) {
    av_free(buffer);
    return nullptr;
  }
  w->inner = inner;
  // A file's bytes then go from the system straight into our block, once
  // the probe's bytes that its buffer holds are read.
  if (inner->seekable != 0) {
    inner->direct = 1;
  }
  // avio_alloc_context takes the buffer, which the library may replace;
  // CloseInputIO frees whichever it holds.
  AVIOContext* pb = avio_alloc_context(buffer, kBlockBytes, 0, w.get(), ReadWatched, nullptr,
                                       inner->seekable != 0 ? SeekWatched : nullptr);
  if (!pb) {
    av_free(buffer);
    return nullptr;
  }
  pb->seekable = inner->seekable;
  w.release();
  return pb;
}

const bitstream::TsWatch* WatchOf(const AVIOContext* pb) {
  if (!pb || pb->read_packet != ReadWatched) {
    return nullptr;
  }
  const auto* w = static_cast<const Watched*>(pb->opaque);
  return w->watch.Watching() ? &w->watch : nullptr;
}

bitstream::TsWatch* WatchOf(AVIOContext* pb) {
  return const_cast<bitstream::TsWatch*>(WatchOf(static_cast<const AVIOContext*>(pb)));
}

void CloseInputIO(AVIOContext*& pb) {
  if (!pb || pb->read_packet != ReadWatched) {
    avio_closep(&pb);
    return;
  }
  std::unique_ptr<Watched> w(static_cast<Watched*>(pb->opaque));
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  avio_closep(&w->inner);
}

}  // namespace ffmpeg::internal
