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

#include "bitstream/mpeg_audio.h"
#include "bitstream/nal.h"
#include "bitstream/ts_watch.h"
#include "format_context.h"
#include "internal/av.h"
#include "internal/input_io.h"
#include "internal/internal.h"
#include "internal/ts_pid_changes.h"
#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace ffmpeg {

using internal::DictValue;
using internal::HasOutputIO;
using internal::Judge;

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
  } else if (bitstream::TsWatch* watch = internal::WatchOf(ctx->pb)) {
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

// MP4 and QuickTime name every layer of MPEG-1 and MPEG-2 audio by one
// object type, which the library's reader takes for MP3: a stream of Layer
// I or II frames is named by its first frame's layer, so that writers
// store it as what it is (Matroska's A_MPEG/L2) or refuse it where they
// store Layer III only (FLV). The first sample is read where the sample
// table puts it, from an input that seeks, and the reader's place is
// restored.
void NameMpegAudioByItsLayer(AVFormatContext* ctx) {
  if (!ctx->iformat || std::strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0 ||
      !ctx->pb || (ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0) {
    return;
  }
  for (unsigned int i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    if (st->codecpar->codec_id != AV_CODEC_ID_MP3) {
      continue;
    }
    const AVIndexEntry* first = avformat_index_get_entry(st, 0);
    if (first == nullptr || first->size < 4) {
      continue;
    }
    const int64_t back = avio_tell(ctx->pb);
    uint8_t header[4] = {};
    const bool read = avio_seek(ctx->pb, first->pos, SEEK_SET) >= 0 &&
                      avio_read(ctx->pb, header, sizeof header) == sizeof header;
    if (avio_seek(ctx->pb, back, SEEK_SET) < 0) {
      return;
    }
    if (!read) {
      continue;
    }
    switch (bitstream::MpegAudioLayer(header)) {
      case 1:
        st->codecpar->codec_id = AV_CODEC_ID_MP1;
        break;
      case 2:
        st->codecpar->codec_id = AV_CODEC_ID_MP2;
        break;
      default:
        break;
    }
  }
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
  if (!err) {
    NameMpegAudioByItsLayer(ptr_.get());
  }
  // The WavPack reader takes the channel count from the channel mask, which
  // may name fewer speakers than there are channels; the count the file
  // states goes in, with no speakers named (internal::WavPackChannelsOf). Its
  // first block is read a second time, which only a file allows: from a
  // pipe that would take bytes from the demuxer.
  const char* protocol = ptr_->url ? avio_find_protocol_name(ptr_->url) : nullptr;
  if (!err && ptr_->iformat && std::strcmp(ptr_->iformat->name, "wv") == 0 && protocol != nullptr &&
      std::strcmp(protocol, "file") == 0 && ptr_->nb_streams == 1 &&
      ptr_->streams[0]->codecpar->codec_id == AV_CODEC_ID_WAVPACK) {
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

// ---- Metadata, chapters and what the input's bytes tell ----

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

}  // namespace ffmpeg
