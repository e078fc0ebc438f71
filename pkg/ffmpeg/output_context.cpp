#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitstream/matroska.h"

#include "internal/av.h"
#include "internal/internal.h"
#include "output_context.h"
#include "packet.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace ffmpeg {

using internal::HasOutputIO;
using internal::Judge;
using internal::ToAV;

// ---- Output contexts ----

Result<OutputFormatContext> AllocOutputContext(std::string_view url,
                                               std::optional<OutputFormat> fmt) {
  const std::string urlC(url);
  const AVOutputFormat* format = fmt ? fmt->ptr : nullptr;
  AVFormatContext* ctx = nullptr;
  const int result = avformat_alloc_output_context2(&ctx, format, nullptr, urlC.c_str());
  if (result < 0) {
    return {OutputFormatContext(),
            Judge(result, "AllocOutputContext", "failed to allocate output context")};
  }
  return {OutputFormatContext(ctx), NoError};
}

Result<Stream> OutputFormatContext::AddStream(std::optional<Codec> codec) {
  if (!ptr_) {
    return {Stream{}, ErrInvalidOutput};
  }
  AVStream* stream = avformat_new_stream(ptr_.get(), codec ? codec->ptr : nullptr);
  if (!stream) {
    return {Stream{}, ErrInvalidCodec};
  }
  return {StreamFromC(stream), NoError};
}

Result<Stream> OutputFormatContext::AddAttachment(std::string_view filename,
                                                  std::string_view mimeType,
                                                  std::span<const uint8_t> data) {
  if (!ptr_) {
    return {Stream{}, ErrInvalidOutput};
  }
  AVStream* stream = avformat_new_stream(ptr_.get(), nullptr);
  if (!stream) {
    return {Stream{}, ErrInvalidCodec};
  }
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_ATTACHMENT;
  par->extradata = static_cast<uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr || data.size() > static_cast<size_t>(INT_MAX)) {
    return {StreamFromC(stream),
            FFmpegError{AVERROR(ENOMEM), "failed to copy the attachment", "AddAttachment"}};
  }
  if (!data.empty()) {
    std::memcpy(par->extradata, data.data(), data.size());
  }
  par->extradata_size = static_cast<int>(data.size());
  const std::string name(filename);
  const std::string type(mimeType);
  if (av_dict_set(&stream->metadata, "filename", name.c_str(), 0) < 0 ||
      av_dict_set(&stream->metadata, "mimetype", type.c_str(), 0) < 0) {
    return {StreamFromC(stream),
            FFmpegError{AVERROR(ENOMEM), "failed to name the attachment", "AddAttachment"}};
  }
  return {StreamFromC(stream), NoError};
}

Error OutputFormatContext::OpenOutput(std::string_view url) {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  // Image sequences and similar muxers open one file per packet themselves;
  // an I/O of ours would only leave a stray file named after the pattern.
  if (ptr_->oformat && (ptr_->oformat->flags & AVFMT_NOFILE)) {
    return NoError;
  }
  const std::string urlC(url);
  return Judge(internal::OpenOutputIO(ptr_.get(), urlC.c_str()), "OpenOutput",
               "failed to open output");
}

Error OutputFormatContext::WriteHeader() {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  int result = avformat_write_header(ptr_.get(), nullptr);
  if (result < 0) {
    internal::CloseOutputIO(ptr_.get());
  } else if (const int committed = internal::CommitOutputIO(ptr_.get()); committed < 0) {
    result = committed;
  }
  return Judge(result, "WriteHeader", "failed to write header");
}

Error OutputFormatContext::WriteGathered() {
  if (!ptr_ || !HasOutputIO(ptr_.get())) {
    return ErrInvalidOutput;
  }
  // A null packet empties the interleaving queue into the muxer; then a
  // null packet straight to the muxer has one that allows it (its
  // AVFMT_ALLOW_FLUSH) write what it gathered. Others ignore it.
  if (Error err = Judge(av_interleaved_write_frame(ptr_.get(), nullptr), "WriteGathered",
                        "failed to write packet")) {
    return err;
  }
  return Judge(std::min(av_write_frame(ptr_.get(), nullptr), 0), "WriteGathered",
               "failed to write packet");
}

namespace {

// The library's Matroska reader gives a TTA decoder the stream's sample
// count from the segment's duration, which the writer keeps in whole
// milliseconds: the decoder then takes the short last frame for one of
// another length and rejects it. Where a TTA stream is what the file's
// duration measures (the writer's is that stream's, rounded), the duration
// is stated to the sample, as its header counts them. Only a finished local
// file is read back and rewritten; a pipe keeps the writer's duration.
void StateTtaDuration(AVFormatContext* ctx) {
  if (std::strcmp(ctx->oformat->name, "matroska") != 0 ||
      (ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0) {
    return;
  }
  double seconds = -1;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_id != AV_CODEC_ID_TTA || par->extradata == nullptr) {
      continue;
    }
    const auto header =
        bitstream::ReadTtaHeader({par->extradata, static_cast<size_t>(par->extradata_size)});
    if (header.status.ok()) {
      seconds = std::max(seconds, static_cast<double>(header.value.samples) /
                                      static_cast<double>(header.value.sampleRate));
    }
  }
  if (seconds <= 0) {
    return;
  }
  const std::string path = internal::FinishedFilePath(ctx);
  if (path.empty()) {
    return;
  }
  // The Segment's Info comes before the tracks, after a reserved SeekHead.
  std::vector<uint8_t> head(64 * 1024);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(file.gcount()));
  const auto duration = bitstream::FindMatroskaDuration(head);
  if (!duration.status.ok() || duration.value.bytes != 8) {
    return;
  }
  const double ticks = seconds * 1e9 / static_cast<double>(duration.value.timestampScale);
  // More than the rounding of a block's time and duration away, the
  // duration is another stream's, which ends later, and stays.
  if (std::fabs(ticks - duration.value.ticks) > 1.0) {
    return;
  }
  const int64_t end = avio_tell(ctx->pb);
  const std::array<uint8_t, 8> bytes = bitstream::MatroskaFloat(ticks);
  if (avio_seek(ctx->pb, static_cast<int64_t>(duration.value.at), SEEK_SET) >= 0) {
    avio_write(ctx->pb, bytes.data(), static_cast<int>(bytes.size()));
    avio_seek(ctx->pb, end, SEEK_SET);
  }
}

}  // namespace

Error OutputFormatContext::WriteTrailer(const KeepFinished& keep, bool* kept) {
  if (kept != nullptr) {
    *kept = true;
  }
  if (!ptr_ || !HasOutputIO(ptr_.get())) {
    return ErrInvalidOutput;
  }
  if (Error err = Judge(av_write_trailer(ptr_.get()), "WriteTrailer", "failed to write trailer")) {
    return err;
  }
  StateTtaDuration(ptr_.get());
  if (keep) {
    if (const std::string path = internal::FinishedFilePath(ptr_.get());
        !path.empty() && !keep(path)) {
      if (kept != nullptr) {
        *kept = false;
      }
      return CloseOutput();
    }
  }
  return Judge(internal::ReplaceOutputIO(ptr_.get()), "WriteTrailer",
               "failed to put the output in its place");
}

bool OutputFormatContext::ReplacesExistingFile() const {
  return ptr_ && internal::OutputReplacesFile(ptr_.get());
}

std::string OutputFormatContext::LeftBehind() const {
  return ptr_ ? internal::OutputLeftAt(ptr_.get()) : std::string();
}

bool OutputFormatContext::OutputFailed() const { return ptr_ && ptr_->pb && ptr_->pb->error < 0; }

int64_t OutputFormatContext::BytesWritten() const {
  if (!ptr_ || !ptr_->pb) {
    return 0;
  }
  return avio_tell(ptr_->pb);
}

Error OutputFormatContext::CloseOutput() {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  return Judge(internal::CloseOutputIO(ptr_.get()), "CloseOutput", "failed to close output");
}

Error OutputFormatContext::SetMaxDelay(int64_t microseconds) {
  // The library keeps the delay in an int.
  if (!ptr_ || microseconds < 0 || microseconds > INT_MAX) {
    return ErrInvalidOutput;
  }
  ptr_->max_delay = static_cast<int>(microseconds);
  return NoError;
}

int64_t OutputFormatContext::MaxDelay() const { return ptr_ ? ptr_->max_delay : -1; }

Error OutputFormatContext::SetWriterOption(std::string_view name, std::string_view value) {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  if (ptr_->priv_data == nullptr) {
    return FFmpegError{AVERROR_OPTION_NOT_FOUND, "the writer has no options", "SetWriterOption"};
  }
  const std::string nameC(name);
  const std::string valueC(value);
  return Judge(av_opt_set(ptr_->priv_data, nameC.c_str(), valueC.c_str(), 0), "SetWriterOption",
               "failed to set writer option");
}

// ---- Metadata and chapters ----

namespace {

// Frees a chapter that has not yet been handed to a context.
struct ChapterDeleter {
  void operator()(AVChapter* chapter) const {
    av_dict_free(&chapter->metadata);
    av_free(chapter);
  }
};

}  // namespace

Error OutputFormatContext::CopyMetadataFrom(const FormatContext& from) {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  if (!from) {
    return ErrInvalidInput;
  }
  if (from.CPtr() == ptr_.get()) {
    return NoError;
  }
  return Judge(av_dict_copy(&ptr_->metadata, from.CPtr()->metadata, 0), "CopyMetadataFrom",
               "failed to copy container metadata");
}

Error OutputFormatContext::SetMetadata(std::string_view key, std::string_view value) {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  const std::string keyC(key);
  const std::string valueC(value);
  return Judge(av_dict_set(&ptr_->metadata, keyC.c_str(), valueC.c_str(), 0), "SetMetadata",
               "failed to set metadata");
}

Error OutputFormatContext::DeleteMetadata(std::string_view key) {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  const std::string keyC(key);
  return Judge(av_dict_set(&ptr_->metadata, keyC.c_str(), nullptr, 0), "DeleteMetadata",
               "failed to delete metadata");
}

Error OutputFormatContext::CopyChaptersFrom(const FormatContext& from) {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  if (!from) {
    return ErrInvalidInput;
  }
  constexpr std::string_view kOp = "CopyChaptersFrom";
  constexpr std::string_view kMessage = "failed to copy chapters";
  const AVFormatContext* in = from.CPtr();
  if (in == ptr_.get() || in->nb_chapters == 0) {
    return NoError;
  }
  if (in->nb_chapters > INT_MAX - ptr_->nb_chapters) {
    return FFmpegError{AVERROR(ERANGE), kMessage, kOp};
  }
  // The library has no public call that adds a chapter to a context being
  // written: the caller fills the array itself, and avformat_free_context
  // frees the array, each chapter and its metadata with av_free. So every
  // piece here comes from the av_malloc family, and a chapter enters the
  // array only once it is complete.
  void* grown =
      av_realloc_array(ptr_->chapters, ptr_->nb_chapters + in->nb_chapters, sizeof(AVChapter*));
  if (!grown) {
    return FFmpegError{AVERROR(ENOMEM), kMessage, kOp};
  }
  ptr_->chapters = static_cast<AVChapter**>(grown);
  for (unsigned int i = 0; i < in->nb_chapters; ++i) {
    const AVChapter* source = in->chapters[i];
    std::unique_ptr<AVChapter, ChapterDeleter> chapter(
        static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter))));
    if (!chapter) {
      return FFmpegError{AVERROR(ENOMEM), kMessage, kOp};
    }
    chapter->id = source->id;
    chapter->time_base = source->time_base;
    chapter->start = source->start;
    chapter->end = source->end;
    if (auto err = Judge(av_dict_copy(&chapter->metadata, source->metadata, 0), kOp, kMessage)) {
      return err;
    }
    ptr_->chapters[ptr_->nb_chapters++] = chapter.release();
  }
  return NoError;
}

Error OutputFormatContext::ShiftChapters(int64_t amount, Rational timeBase) {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  if (timeBase.num <= 0 || timeBase.den <= 0) {
    return ErrInvalidInput;
  }
  for (unsigned int i = 0; i < ptr_->nb_chapters; ++i) {
    AVChapter* chapter = ptr_->chapters[i];
    int64_t shift = av_rescale_q(amount, ToAV(timeBase), chapter->time_base);
    // The library marks an overflowing conversion with INT64_MIN.
    if (shift == INT64_MIN) {
      shift = amount < 0 ? INT64_MIN : INT64_MAX;
    }
    for (int64_t* time : {&chapter->start, &chapter->end}) {
      // Saturates rather than wrapping on hostile chapter times.
      int64_t moved = 0;
      if (__builtin_add_overflow(*time, shift, &moved)) {
        moved = shift < 0 ? 0 : INT64_MAX;
      }
      *time = moved < 0 ? 0 : moved;
    }
  }
  return NoError;
}

}  // namespace ffmpeg
