#include "ffmpeg.h"

#include <string>

#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ffmpeg {

namespace {

// Judges an int status of the library: negative is a failure of `op`.
Error Judge(int result, std::string_view op, std::string_view message) {
  if (result >= 0) {
    return NoError;
  }
  return FFmpegError{result, message, op};
}

Rational FromAV(AVRational r) { return Rational{r.num, r.den}; }

AVRational ToAV(Rational r) { return AVRational{static_cast<int>(r.num), static_cast<int>(r.den)}; }

}  // namespace

// ---- Codec parameters and streams ----

CodecParameters CodecParametersFromC(AVCodecParameters* ptr) { return CodecParameters{ptr}; }

CodecType CodecParameters::CodecType() const {
  return ptr ? static_cast<ffmpeg::CodecType>(ptr->codec_type) : CodecTypeVideo;
}

uint32_t CodecParameters::CodecTag() const { return ptr ? ptr->codec_tag : 0; }

void CodecParameters::SetCodecTag(uint32_t tag) {
  if (ptr) {
    ptr->codec_tag = tag;
  }
}

Stream StreamFromC(AVStream* ptr) { return Stream{ptr}; }

int Stream::Index() const { return ptr ? ptr->index : -1; }

std::optional<CodecParameters> Stream::CodecParameters() const {
  if (!ptr) {
    return std::nullopt;
  }
  return CodecParametersFromC(ptr->codecpar);
}

Error Stream::SetCodecParameters(std::optional<ffmpeg::CodecParameters> cp) {
  if (!ptr || !cp || !cp->ptr) {
    return ErrInvalidCodec;
  }
  return Judge(avcodec_parameters_copy(ptr->codecpar, cp->ptr), "SetCodecParameters",
               "failed to copy codec parameters");
}

Rational Stream::TimeBase() const { return ptr ? FromAV(ptr->time_base) : Rational{}; }

void Stream::SetTimeBase(Rational r) {
  if (ptr) {
    ptr->time_base = ToAV(r);
  }
}

Rational Stream::AvgFrameRate() const { return ptr ? FromAV(ptr->avg_frame_rate) : Rational{}; }

void Stream::SetAvgFrameRate(Rational r) {
  if (ptr) {
    ptr->avg_frame_rate = ToAV(r);
  }
}

Rational Stream::RFrameRate() const { return ptr ? FromAV(ptr->r_frame_rate) : Rational{}; }

void Stream::SetRFrameRate(Rational r) {
  if (ptr) {
    ptr->r_frame_rate = ToAV(r);
  }
}

// ---- Output formats ----

OutputFormat OutputFormatFromC(const AVOutputFormat* ptr) { return OutputFormat{ptr}; }

std::string_view OutputFormat::Name() const {
  return ptr && ptr->name ? std::string_view(ptr->name) : std::string_view();
}

bool OutputFormat::AcceptsCodecTag(ffmpeg::CodecParameters cp) const {
  if (!ptr || !cp.ptr || !ptr->codec_tag || cp.ptr->codec_tag == 0) {
    return true;
  }
  if (av_codec_get_id(ptr->codec_tag, cp.ptr->codec_tag) == cp.ptr->codec_id) {
    return true;
  }
  unsigned int tagForCodec = 0;
  return av_codec_get_tag2(ptr->codec_tag, cp.ptr->codec_id, &tagForCodec) == 0;
}

bool OutputFormat::NeedsConstantFrameRate() const {
  // The library has no flag for this: AVFMT_VARIABLE_FPS is missing from
  // MP4 and others that store any timestamps. AVI is the muxer that stores a
  // rate per stream and fills gaps in it with empty chunks.
  return Name() == "avi";
}

std::optional<OutputFormat> GuessFormat(std::string_view shortName, std::string_view filename) {
  // An empty short name goes in as "", never as null.
  const std::string shortNameC(shortName);
  const std::string filenameC(filename);
  const AVOutputFormat* fmt = av_guess_format(shortNameC.c_str(), filenameC.c_str(), nullptr);
  if (!fmt) {
    return std::nullopt;
  }
  return OutputFormatFromC(fmt);
}

// ---- Format contexts ----

void FormatContext::Deleter::operator()(AVFormatContext* ptr) const {
  if (ptr->iformat || !ptr->oformat) {
    avformat_close_input(&ptr);
    return;
  }
  // Output contexts: avformat_close_input is documented for inputs only, so
  // close the I/O that OpenOutput opened and free the context ourselves.
  if (!(ptr->oformat->flags & AVFMT_NOFILE)) {
    avio_closep(&ptr->pb);
  }
  avformat_free_context(ptr);
}

FormatContext AllocFormatContext() { return FormatContext(avformat_alloc_context()); }

Error FormatContext::SetInterruptCallback(InterruptCallback callback, void* opaque) {
  if (!ptr_) {
    return ErrInvalidInput;
  }
  ptr_->interrupt_callback = AVIOInterruptCB{callback, opaque};
  return NoError;
}

Error FormatContext::OpenInput(std::string_view url) {
  if (!ptr_) {
    ptr_.reset(avformat_alloc_context());
    if (!ptr_) {
      return ErrInvalidInput;
    }
  }
  const std::string urlC(url);
  // avformat_open_input frees the context and nulls the pointer on failure,
  // so it works on a slot of ours that goes back into the handle either way.
  AVFormatContext* ctx = ptr_.release();
  const int result = avformat_open_input(&ctx, urlC.c_str(), nullptr, nullptr);
  ptr_.reset(ctx);
  return Judge(result, "OpenInput", "failed to open input");
}

Error FormatContext::FindStreamInfo() {
  if (!ptr_) {
    return ErrInvalidInput;
  }
  return Judge(avformat_find_stream_info(ptr_.get(), nullptr), "FindStreamInfo",
               "failed to find stream info");
}

int FormatContext::NbStreams() const { return ptr_ ? static_cast<int>(ptr_->nb_streams) : 0; }

std::vector<Stream> FormatContext::Streams() const {
  std::vector<Stream> streams;
  if (!ptr_) {
    return streams;
  }
  streams.reserve(ptr_->nb_streams);
  for (unsigned int i = 0; i < ptr_->nb_streams; ++i) {
    streams.push_back(StreamFromC(ptr_->streams[i]));
  }
  return streams;
}

void FormatContext::DumpFormat(int idx, std::string_view url, bool isOutput) const {
  if (!ptr_) {
    return;
  }
  const std::string urlC(url);
  av_dump_format(ptr_.get(), idx, urlC.c_str(), isOutput ? 1 : 0);
}

Error FormatContext::ReadPacket(Packet& pkt) {
  if (!ptr_ || !pkt) {
    return ErrInvalidInput;
  }
  // The library overwrites the packet without releasing what it holds, so
  // a caller that reads twice without Unref would leak the first payload.
  pkt.Unref();
  return Judge(av_read_frame(ptr_.get(), pkt.CPtr()), "ReadPacket", "failed to read packet");
}

Error FormatContext::WritePacket(Packet& pkt) {
  if (!ptr_ || !pkt) {
    return ErrInvalidOutput;
  }
  return Judge(av_interleaved_write_frame(ptr_.get(), pkt.CPtr()), "WritePacket",
               "failed to write packet");
}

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
  return Judge(avio_open(&ptr_->pb, urlC.c_str(), AVIO_FLAG_WRITE), "OpenOutput",
               "failed to open output");
}

Error OutputFormatContext::WriteHeader() {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  return Judge(avformat_write_header(ptr_.get(), nullptr), "WriteHeader", "failed to write header");
}

Error OutputFormatContext::WriteTrailer() {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  return Judge(av_write_trailer(ptr_.get()), "WriteTrailer", "failed to write trailer");
}

Error OutputFormatContext::CloseOutput() {
  if (!ptr_) {
    return ErrInvalidOutput;
  }
  if (ptr_->oformat && (ptr_->oformat->flags & AVFMT_NOFILE)) {
    return NoError;
  }
  return Judge(avio_closep(&ptr_->pb), "CloseOutput", "failed to close output");
}

}  // namespace ffmpeg
