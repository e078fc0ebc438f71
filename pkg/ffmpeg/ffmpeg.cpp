#include "ffmpeg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitstream/nal.h"
#include "bitstream/ts_watch.h"
#include "internal/input_io.h"
#include "internal/internal.h"
#include "internal/ts_pid_changes.h"
#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

// FFmpeg 6.1 (libavformat 60.15, which brought FF_API_AVSTREAM_SIDE_DATA)
// moved stream side data from AVStream into AVCodecParameters.coded_side_data,
// where demuxers put it and muxers read it; the AVStream fields stay,
// deprecated, in 6.1 and 7.x. Before 6.1 it lives in AVStream alone.
#if LIBAVFORMAT_VERSION_MAJOR < 61 && !defined(FF_API_AVSTREAM_SIDE_DATA)
#define MUXFERRY_SIDE_DATA_IN_STREAM 1
#else
#define MUXFERRY_SIDE_DATA_IN_STREAM 0
#endif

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

// Returns false for an output context that should write to an I/O and has
// none to take packets: never opened, closed after a failed header, or
// holding its file back until the header is written (its user data then
// points at what output_io.cpp holds).
bool HasOutputIO(const AVFormatContext* ctx) {
  return internal::OutputIOReady(ctx) || !ctx->oformat || (ctx->oformat->flags & AVFMT_NOFILE) != 0;
}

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

std::string_view CodecParameters::CodecName() const {
  return ptr ? avcodec_get_name(ptr->codec_id) : std::string_view();
}

int CodecParameters::SampleRate() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? ptr->sample_rate : 0;
}

int CodecParameters::Channels() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? ptr->ch_layout.nb_channels : 0;
}

int CodecParameters::FrameSize() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? ptr->frame_size : 0;
}

int CodecParameters::VideoDelay() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_VIDEO ? ptr->video_delay : 0;
}

int CodecParameters::InitialPadding() const {
  return ptr && ptr->codec_type == AVMEDIA_TYPE_AUDIO ? std::max(ptr->initial_padding, 0) : 0;
}

namespace {

// The library's "unknown" ratio is 0/1, and a ratio with a zero or negative
// part means nothing either.
Rational KnownRatio(AVRational r) { return r.num > 0 && r.den > 0 ? FromAV(r) : Rational{}; }

}  // namespace

Rational CodecParameters::SampleAspectRatio() const {
  return ptr ? KnownRatio(ptr->sample_aspect_ratio) : Rational{};
}

int CodecParameters::BlockAlign() const { return ptr ? ptr->block_align : 0; }

void CodecParameters::SetBlockAlign(int bytes) {
  if (ptr) {
    ptr->block_align = bytes;
  }
}

bool CodecParameters::FramesVaryInSize() const {
  if (!ptr) {
    return false;
  }
  // Frames that carry their own sync word and size vary in size too.
  if (FramesSelfDelimited()) {
    return true;
  }
  switch (ptr->codec_id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_FLAC:
      return true;
    default:
      return false;
  }
}

bool CodecParameters::FramesSelfDelimited() const {
  if (!ptr) {
    return false;
  }
  switch (ptr->codec_id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
      return true;
    case AV_CODEC_ID_AAC:
      // Without a decoder configuration, AAC travels as ADTS, whose every
      // frame has its header (MPEG-TS, raw .aac).
      return ptr->extradata_size == 0;
    default:
      return false;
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

Rational Stream::GuessedFrameRate() const {
  // The library reads the stream alone; its format context argument is
  // unused.
  return ptr ? FromAV(av_guess_frame_rate(nullptr, ptr, nullptr)) : Rational{};
}

void Stream::SetRFrameRate(Rational r) {
  if (ptr) {
    ptr->r_frame_rate = ToAV(r);
  }
}

int64_t Stream::StartTime() const { return ptr ? ptr->start_time : NoTimestamp; }

int Stream::TimestampBits() const {
  return ptr && ptr->pts_wrap_bits > 0 && ptr->pts_wrap_bits < 64 ? ptr->pts_wrap_bits : 64;
}

static_assert(NoTimestamp == AV_NOPTS_VALUE);

bool Stream::FramesSplitByParser() const {
  if (!ptr) {
    return false;
  }
  // A demuxer that hands out whole frames and only wants their headers read
  // runs the parser with the complete-frames flag; one that splits the data
  // itself runs it without.
  const AVCodecParserContext* parser = av_stream_get_parser(ptr);
  return parser != nullptr && (parser->flags & PARSER_FLAG_COMPLETE_FRAMES) == 0;
}

Rational Stream::SampleAspectRatio() const {
  if (!ptr) {
    return Rational{};
  }
  const Rational stated = KnownRatio(ptr->sample_aspect_ratio);
  if (stated.num > 0) {
    return stated;
  }
  return ptr->codecpar ? KnownRatio(ptr->codecpar->sample_aspect_ratio) : Rational{};
}

void Stream::SetSampleAspectRatio(Rational r) {
  if (!ptr) {
    return;
  }
  const AVRational ratio =
      r.num > 0 && r.den > 0 && r.num <= INT_MAX && r.den <= INT_MAX ? ToAV(r) : AVRational{0, 1};
  ptr->sample_aspect_ratio = ratio;
  if (ptr->codecpar) {
    ptr->codecpar->sample_aspect_ratio = ratio;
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

bool OutputFormat::AudioOnly() const {
  // Image writers have a picture codec and no audio one.
  if (!ptr || ptr->audio_codec == AV_CODEC_ID_NONE) {
    return false;
  }
  switch (ptr->video_codec) {
    case AV_CODEC_ID_NONE:
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_MJPEG:
      return true;
    default:
      return false;
  }
}

bool OutputFormat::StoresCodecDelay() const {
  // No flag says it either: the Matroska writer (which also writes WebM)
  // stores initial_padding as CodecDelay, which its reader subtracts.
  return Name() == "matroska" || Name() == "webm";
}

bool OutputFormat::ShiftsForCodecDelay() const {
  // From libavformat 60 the writer adds the delay to the stream's block
  // times (and lets them start that much below zero).
  return StoresCodecDelay() && LIBAVFORMAT_VERSION_MAJOR >= 60;
}

bool OutputFormat::AcceptsEqualTimestamps() const {
  return ptr && (ptr->flags & AVFMT_TS_NONSTRICT) != 0;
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

void FormatContext::PidChangesDeleter::operator()(internal::TsPidChanges* ptr) const { delete ptr; }

void FormatContext::Deleter::operator()(AVFormatContext* ptr) const {
  if (ptr->iformat || !ptr->oformat) {
    // An I/O that OpenInput opened itself outlives the close, which leaves
    // it alone.
    AVIOContext* own = (ptr->flags & AVFMT_FLAG_CUSTOM_IO) != 0 ? ptr->pb : nullptr;
    avformat_close_input(&ptr);
    internal::CloseInputIO(own);
    return;
  }
  // Output contexts: avformat_close_input is documented for inputs only, so
  // close the I/O that OpenOutput opened and free the context ourselves.
  internal::CloseOutputIO(ptr);
  avformat_free_context(ptr);
}

FormatContext AllocFormatContext() { return FormatContext(avformat_alloc_context()); }

void LimitAllocations(size_t bytes) { av_max_alloc(bytes); }

Error FormatContext::SetInterruptCallback(InterruptCallback callback, void* opaque) {
  if (!ptr_) {
    return ErrInvalidInput;
  }
  ptr_->interrupt_callback = AVIOInterruptCB{callback, opaque};
  return NoError;
}

namespace {

// The extensions that declare a reader which opens other files or URLs than
// its input.
constexpr std::string_view kPlaylistNames[] = {".m3u8", ".m3u", ".ffconcat", ".mpd"};
constexpr std::string_view kMlvNames[] = {".mlv"};
constexpr std::string_view kVobSubNames[] = {".idx"};

constexpr std::string_view kPlaylistRefusal =
    "refers to other files to open, and its name declares no playlist "
    "(.m3u8, .m3u, .ffconcat, .mpd)";

// A reader that opens other files or URLs, the names that declare it, and
// why an input of another name is refused.
struct OpenerOfOthers {
  std::string_view format;
  std::span<const std::string_view> names;
  std::string_view refusal;
};

// Playlists and lists of files (concat, HLS, DASH, IMF), session
// descriptions (SDP, which opens the network streams it lists) and scripts
// open what they name, under any playlist name. An MLV recording reads its
// chunks beside it, its own name with the last two characters made 00 to
// 99 (clip.mlv: clip.m00), and a VobSub index its pictures, its own name
// with the last three made "sub": under another name (upload.mp4) they
// would read upload.m00 or upload.sub. A playlist's name already says that
// the input opens other files, and is not probed.
constexpr OpenerOfOthers kOpenersOfOthers[] = {
    {"concat", kPlaylistNames, kPlaylistRefusal},
    {"hls", kPlaylistNames, kPlaylistRefusal},
    {"dash", kPlaylistNames, kPlaylistRefusal},
    {"imf", kPlaylistNames, kPlaylistRefusal},
    {"sdp", kPlaylistNames, kPlaylistRefusal},
    {"avisynth", kPlaylistNames, kPlaylistRefusal},
    {"vapoursynth", kPlaylistNames, kPlaylistRefusal},
    {"mlv", kMlvNames,
     "reads the files beside it that share its name (.m00 to .m99), and its name does not end "
     "in .mlv"},
    {"vobsub", kVobSubNames,
     "reads the file beside it that shares its name (.sub), and its name does not end in .idx"},
};

// Returns true when `url` ends in one of `extensions`, in any case.
bool EndsInOneOf(std::string_view url, std::span<const std::string_view> extensions) {
  for (const std::string_view extension : extensions) {
    if (url.size() >= extension.size() &&
        std::equal(
            extension.begin(), extension.end(), url.end() - extension.size(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      return true;
    }
  }
  return false;
}

// Returns why `format` may not read the input `url`, or nothing when it may:
// a reader that opens other files only under a name that declares it.
std::optional<std::string_view> RefusalToOpenOthers(const AVInputFormat* format,
                                                    std::string_view url) {
  for (const OpenerOfOthers& opener : kOpenersOfOthers) {
    if (opener.format == format->name) {
      return EndsInOneOf(url, opener.names) ? std::nullopt
                                            : std::optional<std::string_view>(opener.refusal);
    }
  }
  return std::nullopt;
}

}  // namespace

Error FormatContext::OpenInput(std::string_view url, NestedInputs nested) {
  pidChanges_.reset();
  if (!ptr_) {
    ptr_.reset(avformat_alloc_context());
    if (!ptr_) {
      return ErrInvalidInput;
    }
  }
  const std::string urlC(url);
  const AVInputFormat* format = nullptr;
  AVIOContext* pb = nullptr;
  if (nested == NestedInputs::Allowed || !EndsInOneOf(url, kPlaylistNames)) {
    // As the library opens an input: first by its name alone (an image
    // sequence's pattern, which the user named), then by its first bytes,
    // read here so that the reader is known before it opens anything.
    AVProbeData byName{};
    byName.filename = urlC.c_str();
    int score = AVPROBE_SCORE_RETRY;
    if (av_probe_input_format2(&byName, 0, &score) == nullptr) {
      if (const int ret =
              avio_open2(&pb, urlC.c_str(), AVIO_FLAG_READ, &ptr_->interrupt_callback, nullptr);
          ret < 0) {
        ptr_.reset();
        return Judge(ret, "OpenInput", "failed to open input");
      }
      if (const int ret = av_probe_input_buffer2(pb, &format, urlC.c_str(), ptr_.get(), 0, 0);
          ret < 0) {
        avio_closep(&pb);
        ptr_.reset();
        return Judge(ret, "OpenInput", "failed to open input");
      }
      if (const auto refusal = nested == NestedInputs::OnlyForPlaylistNames
                                   ? RefusalToOpenOthers(format, url)
                                   : std::nullopt) {
        avio_closep(&pb);
        ptr_.reset();
        return FFmpegError{AVERROR(EPERM), *refusal, "OpenInput"};
      }
      // An MPEG-TS input is read through an I/O that shows its bytes to a
      // watch as they pass (see internal/input_io.h); probing rewound the
      // I/O to the first byte, so the watch sees them all.
      if (std::strcmp(format->name, "mpegts") == 0) {
        if (AVIOContext* watched = internal::WatchedInputIO(pb)) {
          pb = watched;
        }
      }
      // The context reads through this I/O, which it then does not close
      // itself (the deleter does).
      ptr_->pb = pb;
    }
  }
  // avformat_open_input frees the context and nulls the pointer on failure,
  // so it works on a slot of ours that goes back into the handle either way.
  // An MPEG-TS program whose new PMT moves its streams to new PIDs (a
  // broadcaster's change of tables) keeps its streams: the new PIDs
  // continue them instead of becoming streams that probing never saw.
  // Readers of other formats leave the option unused.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "merge_pmt_versions", "1", 0);
  AVFormatContext* ctx = ptr_.release();
  const int result = avformat_open_input(&ctx, urlC.c_str(), format, &options);
  av_dict_free(&options);
  ptr_.reset(ctx);
  if (result < 0) {
    internal::CloseInputIO(pb);
  } else if (const bitstream::TsWatch* watch = internal::WatchOf(ctx->pb)) {
    pidChanges_.reset(new (std::nothrow) internal::TsPidChanges(ctx, *watch));
  }
  return Judge(result, "OpenInput", "failed to open input");
}

namespace {

// Returns true when the first sequence parameter set of an avcC record says
// that every picture is a frame (frame_mbs_only_flag): no field or
// field-pair coding, so the stream is progressive.
bool FramesOnlyBySps(const AVCodecParameters* par) {
  const std::span<const uint8_t> avcc(
      par->extradata, par->extradata ? static_cast<size_t>(par->extradata_size) : 0);
  const auto [sps, status] = bitstream::ReadAvcCSps(avcc);
  return status.ok() && sps.framesOnly;
}

// Returns true when the demuxer found no sync-sample table for a video
// stream: it then marks only the first sample a key frame and leaves the
// others to the parser.
bool KeyFramesAbsent(AVStream* st) {
  const int entries = avformat_index_get_entries_count(st);
  for (int i = 1; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(st, i);
    if (entry != nullptr && (entry->flags & AVINDEX_KEYFRAME) != 0) {
      return false;
    }
  }
  return entries > 1;
}

// Returns true when an MP4 or MOV input's container frames every stream
// whole, with all that the library's parsers would add to its packets.
bool FramedByTheContainer(const AVFormatContext* ctx) {
  if (!ctx->iformat || std::strncmp(ctx->iformat->name, "mov,", 4) != 0) {
    return false;
  }
  for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) {
      continue;
    }
    switch (par->codec_id) {
      case AV_CODEC_ID_H264:
        if (!FramesOnlyBySps(par) || KeyFramesAbsent(st)) {
          return false;
        }
        break;
      case AV_CODEC_ID_HEVC:
      case AV_CODEC_ID_AAC:
      case AV_CODEC_ID_ALAC:
      case AV_CODEC_ID_FLAC:
      case AV_CODEC_ID_OPUS:
        break;
      default:
        // PCM: its codec IDs come first, before ADPCM's.
        if (par->codec_id < AV_CODEC_ID_PCM_S16LE || par->codec_id >= AV_CODEC_ID_ADPCM_IMA_QT) {
          return false;
        }
    }
  }
  return true;
}

}  // namespace

Error FormatContext::FindStreamInfo(Parsers parsers) {
  if (!ptr_) {
    return ErrInvalidInput;
  }
  // The parsers are made while the stream information is found, and only
  // then: the flag must be set before.
  const bool skipParsers = parsers == Parsers::WhereNeeded && FramedByTheContainer(ptr_.get());
  if (skipParsers) {
    ptr_->flags |= AVFMT_FLAG_NOPARSE;
  }
  const Error err = Judge(avformat_find_stream_info(ptr_.get(), nullptr), "FindStreamInfo",
                          "failed to find stream info");
  if (skipParsers) {
    for (unsigned int i = 0; i < ptr_->nb_streams; ++i) {
      AVCodecParameters* par = ptr_->streams[i]->codecpar;
      if (par->codec_id == AV_CODEC_ID_H264 && par->field_order == AV_FIELD_UNKNOWN) {
        par->field_order = AV_FIELD_PROGRESSIVE;
      }
    }
  }
  // The WavPack reader takes the channel count from the channel mask, which
  // may name fewer speakers than there are channels; the count the file
  // states goes in, with no speakers named (internal::WavPackChannels).
  if (!err && ptr_->iformat && std::strcmp(ptr_->iformat->name, "wv") == 0 &&
      ptr_->nb_streams == 1 && ptr_->streams[0]->codecpar->codec_id == AV_CODEC_ID_WAVPACK) {
    AVCodecParameters* par = ptr_->streams[0]->codecpar;
    const int channels = internal::WavPackChannelsOf(ptr_->url);
    if (channels > 0 && channels != par->ch_layout.nb_channels) {
      av_channel_layout_uninit(&par->ch_layout);
      par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      par->ch_layout.nb_channels = channels;
    }
  }
  return err;
}

bool FormatContext::HasDiscontinuousTimestamps() const {
  return ptr_ && ptr_->iformat && (ptr_->iformat->flags & AVFMT_TS_DISCONT) != 0;
}

int FormatContext::NbStreams() const { return ptr_ ? static_cast<int>(ptr_->nb_streams) : 0; }

namespace {

// Converts a time in the library's microseconds (AV_TIME_BASE) to seconds.
std::optional<double> Seconds(int64_t microseconds) {
  if (microseconds == AV_NOPTS_VALUE) {
    return std::nullopt;
  }
  return static_cast<double>(microseconds) / AV_TIME_BASE;
}

}  // namespace

std::optional<double> FormatContext::DurationSeconds() const {
  if (!ptr_ || ptr_->duration < 0) {
    return std::nullopt;
  }
  return Seconds(ptr_->duration);
}

std::optional<double> FormatContext::StartTimeSeconds() const {
  return ptr_ ? Seconds(ptr_->start_time) : std::nullopt;
}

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
  // A packet that a write or Unref left blank holds nothing to release.
  AVPacket* const p = pkt.CPtr();
  if (p->buf != nullptr || p->data != nullptr || p->side_data_elems != 0) {
    av_packet_unref(p);
  }
  const int result = pidChanges_ ? pidChanges_->Read(ptr_.get(), p) : av_read_frame(ptr_.get(), p);
  return Judge(result, "ReadPacket", "failed to read packet");
}

Error FormatContext::WritePacket(Packet& pkt) {
  // An output whose header failed has no I/O left to write to.
  if (!ptr_ || !pkt || !HasOutputIO(ptr_.get())) {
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

// ---- Metadata, side data, dispositions and chapters ----

static_assert(DispositionDefault == AV_DISPOSITION_DEFAULT);
static_assert(DispositionForced == AV_DISPOSITION_FORCED);
static_assert(DispositionAttachedPic == AV_DISPOSITION_ATTACHED_PIC);

namespace {

std::optional<std::string> DictValue(const AVDictionary* dict, std::string_view key) {
  const std::string keyC(key);
  const AVDictionaryEntry* entry = av_dict_get(dict, keyC.c_str(), nullptr, 0);
  if (!entry) {
    return std::nullopt;
  }
  return std::string(entry->value);
}

// Frees a chapter that has not yet been handed to a context.
struct ChapterDeleter {
  void operator()(AVChapter* chapter) const {
    av_dict_free(&chapter->metadata);
    av_free(chapter);
  }
};

}  // namespace

std::optional<std::string> Stream::Metadata(std::string_view key) const {
  if (!ptr) {
    return std::nullopt;
  }
  return DictValue(ptr->metadata, key);
}

Error Stream::CopyMetadataFrom(Stream from) {
  if (!ptr) {
    return ErrInvalidOutput;
  }
  if (!from.ptr) {
    return ErrInvalidInput;
  }
  if (from.ptr == ptr) {
    return NoError;
  }
  return Judge(av_dict_copy(&ptr->metadata, from.ptr->metadata, 0), "CopyMetadataFrom",
               "failed to copy stream metadata");
}

Error Stream::CopySideDataFrom(Stream from) {
  if (!ptr) {
    return ErrInvalidOutput;
  }
  if (!from.ptr) {
    return ErrInvalidInput;
  }
#if MUXFERRY_SIDE_DATA_IN_STREAM
  // Copying onto itself would free each entry while reading it.
  if (from.ptr == ptr) {
    return NoError;
  }
  for (int i = 0; i < from.ptr->nb_side_data; ++i) {
    const AVPacketSideData& entry = from.ptr->side_data[i];
    // Replaces an entry of the same type, so a second copy adds nothing.
    uint8_t* data = av_stream_new_side_data(ptr, entry.type, entry.size);
    if (!data) {
      return FFmpegError{AVERROR(ENOMEM), "failed to copy side data", "CopySideDataFrom"};
    }
    std::memcpy(data, entry.data, entry.size);
  }
#endif
  // Otherwise (FFmpeg 6.1, 7 and later) the side data is in the codec
  // parameters, and avcodec_parameters_copy in SetCodecParameters has
  // copied it with them.
  return NoError;
}

int Stream::Disposition() const { return ptr ? ptr->disposition : 0; }

std::span<const uint8_t> Stream::AttachedPicture() const {
  if (!ptr || (ptr->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 ||
      ptr->attached_pic.data == nullptr || ptr->attached_pic.size <= 0) {
    return {};
  }
  return {ptr->attached_pic.data, static_cast<size_t>(ptr->attached_pic.size)};
}

void Stream::SetDisposition(int disposition) {
  if (ptr) {
    ptr->disposition = disposition;
  }
}

std::optional<std::string> FormatContext::Metadata(std::string_view key) const {
  if (!ptr_) {
    return std::nullopt;
  }
  return DictValue(ptr_->metadata, key);
}

int FormatContext::NbChapters() const { return ptr_ ? static_cast<int>(ptr_->nb_chapters) : 0; }

bool FormatContext::TsRecordingStartsAt(int64_t pos) const {
  const bitstream::TsWatch* watch = ptr_ ? internal::WatchOf(ptr_->pb) : nullptr;
  return watch && pos >= 0 && watch->StartsRecording(pos);
}

bool FormatContext::SendsNewConfigurations() const {
  return ptr_ && ptr_->iformat && std::strcmp(ptr_->iformat->name, "flv") == 0;
}

std::vector<bool> FormatContext::StreamsWithoutPackets() const {
  std::vector<bool> empty(ptr_ ? ptr_->nb_streams : 0, false);
  // Other readers index some packets only (Matroska's cues: keyframes of
  // the video), or none.
  if (!ptr_ || !ptr_->iformat ||
      (std::strcmp(ptr_->iformat->name, "avi") != 0 &&
       std::strcmp(ptr_->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0)) {
    return empty;
  }
  bool anyIndexed = false;
  for (unsigned int i = 0; i < ptr_->nb_streams; ++i) {
    const bool indexed = avformat_index_get_entries_count(ptr_->streams[i]) > 0;
    anyIndexed = anyIndexed || indexed;
    empty[i] = !indexed;
  }
  if (!anyIndexed) {
    empty.assign(empty.size(), false);
  }
  return empty;
}

bool FormatContext::PlaysAudioChunksInSequence() const {
  return ptr_ && ptr_->iformat && std::strcmp(ptr_->iformat->name, "avi") == 0;
}

bool FormatContext::TellsCutAtEnd() const { return ptr_ && internal::WatchOf(ptr_->pb); }

int FormatContext::StreamCutAtEnd() const {
  const bitstream::TsWatch* watch = ptr_ ? internal::WatchOf(ptr_->pb) : nullptr;
  if (!watch || !watch->Ended() || watch->CutPid() < 0) {
    return -1;
  }
  for (unsigned int i = 0; i < ptr_->nb_streams; ++i) {
    if (ptr_->streams[i]->id == watch->CutPid()) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<int> FormatContext::ProgramsOf(int streamIndex) const {
  std::vector<int> ids;
  if (!ptr_ || streamIndex < 0) {
    return ids;
  }
  for (unsigned int p = 0; p < ptr_->nb_programs; ++p) {
    const AVProgram* program = ptr_->programs[p];
    for (unsigned int i = 0; i < program->nb_stream_indexes; ++i) {
      if (program->stream_index[i] == static_cast<unsigned int>(streamIndex)) {
        ids.push_back(program->id);
        break;
      }
    }
  }
  return ids;
}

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
