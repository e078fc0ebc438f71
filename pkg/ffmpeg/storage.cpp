// What a writer makes of a codec: stored as itself, or not; the tag it is
// stored under; and the start codes some writers need.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bitstream/iso_boxes.h"
#include "bitstream/nal.h"
#include "bitstream/ts.h"
#include "ffmpeg.h"
#include "internal/av.h"
#include "internal/internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/bswap.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace ffmpeg {

namespace {

// ---- The pairs the library's knowledge gets wrong ----
//
// The library stores these codecs in these containers under a tag that no
// reader plays, its own readers included for some. Each pair was written
// and read back by ffmpeg's decoders, GStreamer and mkvmerge:
// - AAC in LATM framing as WAVE format 0x1602, in WAV, AVI and Matroska's
//   A_MS/ACM: mkvmerge reports the track as unsupported or unknown,
//   GStreamer finds no decoder for it;
// - plain AAC in WAV (format 0x00FF): the reader hands the decoder blocks
//   of bytes that are not frames, and nearly every one fails to decode;
// - FLAC and Vorbis in WAV and AVI: GStreamer cannot tell the stream's
//   type, mkvmerge finds no track (in AVI no file), and FLAC in AVI does
//   not decode in ffmpeg either;
// - FLAC and Opus in CAF: the library's own reader refuses the file.
struct Unreadable {
  std::string_view writer;
  AVCodecID codec;
};
constexpr Unreadable kUnreadable[] = {
    {"matroska", AV_CODEC_ID_AAC_LATM}, {"avi", AV_CODEC_ID_AAC_LATM},
    {"wav", AV_CODEC_ID_AAC_LATM},      {"wav", AV_CODEC_ID_AAC},
    {"wav", AV_CODEC_ID_FLAC},          {"wav", AV_CODEC_ID_VORBIS},
    {"avi", AV_CODEC_ID_FLAC},          {"avi", AV_CODEC_ID_VORBIS},
    {"caf", AV_CODEC_ID_FLAC},          {"caf", AV_CODEC_ID_OPUS},
};

// Returns true for a writer of one raw elementary stream (.ac3, .dts, .mp2,
// .h264, ...): it keeps no timestamps and names one codec of its own, and
// has no tag table and no answer to a codec query. It writes any stream of
// its media type as bytes, which read back as its own codec: an AAC stream
// in .ac3 is read as AC-3 and nothing of it decodes. From FFmpeg 7 on such
// a writer refuses other codecs at the header itself. A few writers of the
// same kind carry several codecs by design: S/PDIF (AC-3, DTS, AAC, ...),
// LATM (AAC in either framing), AMR (narrow- and wideband) and the picture
// writers (any image codec).
constexpr std::string_view kRawWritersOfSeveralCodecs[] = {"spdif", "latm", "amr", "image2pipe",
                                                           "ico"};
bool IsRawWriter(const AVOutputFormat* fmt) {
  const bool oneCodec =
      (fmt->audio_codec == AV_CODEC_ID_NONE) != (fmt->video_codec == AV_CODEC_ID_NONE);
  if ((fmt->flags & AVFMT_NOTIMESTAMPS) == 0 || (fmt->flags & AVFMT_NOFILE) != 0 || !oneCodec ||
      fmt->codec_tag != nullptr || fmt->name == nullptr) {
    return false;
  }
  for (const std::string_view several : kRawWritersOfSeveralCodecs) {
    if (several == fmt->name) {
      return false;
    }
  }
  return true;
}

// Tags that the library's tables lack for a container whose readers use
// them; they apply only while the library has no tag of its own for the
// codec. HEVC in AVI: the RIFF table of FFmpeg 6 and later writes "HEVC",
// which mkvmerge and the library's own reader (by probing) take; before 6
// the table has no HEVC at all and the writer would store FourCC 0.
struct MissingTag {
  std::string_view writer;
  AVCodecID codec;
  uint32_t tag;
};
constexpr MissingTag kMissingTags[] = {
    {"avi", AV_CODEC_ID_HEVC, MKTAG('H', 'E', 'V', 'C')},
};

// Returns true when the stream's NAL units are length-prefixed, as its
// configuration record states.
bool IsConfigurationRecord(const AVCodecParameters& par) {
  return bitstream::IsConfigurationRecord(internal::ExtradataOf(par));
}

// The MPEG program stream writers (.mpg, .vob, ...) put any video stream in
// a video PES stream and write no stream map, so a reader tells the codec
// by probing the stream's bytes. Only these codecs come back as what they
// are, with start codes (H.264 and HEVC get them from the plan): the rest
// read as nothing, or as another codec (HEVC or H.264 in length-prefixed
// form is taken for MP3).
constexpr std::string_view kProgramStreamWriters[] = {"mpeg", "vcd", "vob", "svcd", "dvd"};
constexpr AVCodecID kProgramStreamVideo[] = {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO,
                                             AV_CODEC_ID_MPEG4,      AV_CODEC_ID_H264,
                                             AV_CODEC_ID_HEVC,       AV_CODEC_ID_CAVS};
bool IsProgramStreamWriter(std::string_view writer) {
  return std::ranges::find(kProgramStreamWriters, writer) != std::end(kProgramStreamWriters);
}
bool ProgramStreamReadersFind(AVCodecID codec) {
  return std::ranges::find(kProgramStreamVideo, codec) != std::end(kProgramStreamVideo);
}

// Raw pictures in AVI under no FourCC: its readers take the pixel format
// from the bit depth alone, as these pairs (the AVI writer warns that any
// other makes an unreadable file, and stores it all the same).
struct RawDepth {
  AVPixelFormat format;
  int bits;
};
constexpr RawDepth kAviRawDepths[] = {
    {AV_PIX_FMT_PAL8, 1},      {AV_PIX_FMT_PAL8, 2},      {AV_PIX_FMT_PAL8, 4},
    {AV_PIX_FMT_PAL8, 8},      {AV_PIX_FMT_RGB444LE, 12}, {AV_PIX_FMT_RGB555LE, 15},
    {AV_PIX_FMT_RGB555LE, 16}, {AV_PIX_FMT_BGR24, 24},    {AV_PIX_FMT_BGRA, 32}};
bool AviReadsRawDepth(const AVCodecParameters& par) {
  return std::ranges::any_of(kAviRawDepths, [&par](RawDepth d) {
    return d.format == par.format && d.bits == par.bits_per_coded_sample;
  });
}

bool IsUnreadable(std::string_view writer, AVCodecID codec) {
  for (const Unreadable& pair : kUnreadable) {
    if (pair.writer == writer && pair.codec == codec) {
      return true;
    }
  }
  return false;
}

// Returns true when the writer's tag tables give the codec a tag.
bool HasTag(const AVOutputFormat* fmt, AVCodecID codec) {
  unsigned int tag = 0;
  return fmt->codec_tag != nullptr && av_codec_get_tag2(fmt->codec_tag, codec, &tag) != 0;
}

// Returns our tag for the pair where the library has none, 0 otherwise.
uint32_t MissingTagFor(const AVOutputFormat* fmt, AVCodecID codec) {
  const std::string_view writer = fmt->name ? fmt->name : "";
  for (const MissingTag& entry : kMissingTags) {
    if (entry.writer == writer && entry.codec == codec && !HasTag(fmt, codec)) {
      return entry.tag;
    }
  }
  return 0;
}

// ---- MPEG-TS: the stream type the writer gives a codec ----
//
// The MPEG-TS writer answers no codec query and has no tag table: it maps
// the codecs it knows to stream types of their own, or to private data
// (0x06) with a descriptor that names them (Opus, AC-3 in DVB's System B),
// and puts every other codec in a private data stream with nothing that
// names it, which no reader can tell from data. Which one a codec gets is
// learnt from the writer itself: a stream with the codec parameters and a
// second stream of one of the writer's own codecs, whose one packet makes
// the writer send its tables, are written to memory, and the program map
// table is read back.

constexpr int kPrivateData = 0x06;

struct ElementaryStream {
  int streamType = 0;
  int descriptorBytes = 0;
};

// Reads the first elementary stream of the first program from TS packets of
// 188 bytes, or of 192 (Blu-ray's, with a 4-byte header each). Only tables
// that fit in one packet are read: the probe's are a few dozen bytes.
std::optional<ElementaryStream> FirstElementaryStream(std::span<const uint8_t> data) {
  const bitstream::TsFraming framing = bitstream::FramingOf(data).value_or(bitstream::TsFraming{});
  int pmtPid = -1;
  for (size_t at = framing.syncOffset; at + bitstream::kTsPacketBytes <= data.size();
       at += framing.stride) {
    const auto [packet, status] = bitstream::ReadTsPacket(data.subspan(at));
    if (!status.ok()) {
      return std::nullopt;
    }
    if (!packet.unitStart || (packet.pid != bitstream::kPatPid && packet.pid != pmtPid)) {
      continue;
    }
    const auto [section, sectionStatus] =
        bitstream::ReadPsiSection(bitstream::FirstSectionOf(packet.payload));
    if (!sectionStatus.ok()) {
      continue;
    }
    if (packet.pid == bitstream::kPatPid && section.tableId == 0x00) {
      for (const bitstream::PatEntry& entry : bitstream::ReadPatEntries(section.body)) {
        if (entry.program != 0) {  // program 0 is the network's
          pmtPid = entry.pid;
          break;
        }
      }
    } else if (packet.pid == pmtPid && section.tableId == 0x02) {
      const auto [pmt, pmtStatus] = bitstream::ReadPmt(section.body);
      if (pmt.streams.empty()) {
        return std::nullopt;
      }
      return ElementaryStream{pmt.streams[0].streamType,
                              static_cast<int>(pmt.streams[0].descriptorBytes)};
    }
  }
  return std::nullopt;
}

// Frees a probe context and the memory its I/O wrote into.
struct ProbeDeleter {
  void operator()(AVFormatContext* ctx) const {
    if (ctx->pb) {
      uint8_t* written = nullptr;
      avio_close_dyn_buf(ctx->pb, &written);
      av_free(written);
      ctx->pb = nullptr;
    }
    avformat_free_context(ctx);
  }
};

struct PacketDeleter {
  void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};

CodecStorage ProbeTransportStream(const AVOutputFormat* fmt, const AVCodecParameters* par,
                                  std::string_view url) {
  // The writer's complaints about the trial streams are not the user's.
  const internal::QuietLog quiet;
  const std::string urlC(url);
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, fmt, nullptr, urlC.empty() ? nullptr : urlC.c_str()) <
      0) {
    return CodecStorage::Unknown;
  }
  const std::unique_ptr<AVFormatContext, ProbeDeleter> ctx(raw);
  // Filters the writer would add check the trial packet's data.
  ctx->flags &= ~AVFMT_FLAG_AUTO_BSF;
  AVStream* tested = avformat_new_stream(ctx.get(), nullptr);
  AVStream* carrier = avformat_new_stream(ctx.get(), nullptr);
  if (!tested || !carrier || avcodec_parameters_copy(tested->codecpar, par) < 0) {
    return CodecStorage::Unknown;
  }
  tested->codecpar->codec_tag = 0;
  // Of the other kind: Blu-ray's mode has room for one video stream only.
  AVCodecParameters& other = *carrier->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    other.codec_type = AVMEDIA_TYPE_AUDIO;
    other.codec_id = fmt->audio_codec;
    other.sample_rate = 48000;
    av_channel_layout_default(&other.ch_layout, 2);
  } else {
    other.codec_type = AVMEDIA_TYPE_VIDEO;
    other.codec_id = fmt->video_codec;
  }
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  if (!pkt || av_new_packet(pkt.get(), 16) < 0 || avio_open_dyn_buf(&ctx->pb) < 0 ||
      avformat_write_header(ctx.get(), nullptr) < 0) {
    return CodecStorage::Unknown;
  }
  std::memset(pkt->data, 0, static_cast<size_t>(pkt->size));
  pkt->stream_index = carrier->index;
  pkt->pts = 0;
  pkt->dts = 0;
  pkt->flags = AV_PKT_FLAG_KEY;
  if (av_write_frame(ctx.get(), pkt.get()) < 0 || av_write_trailer(ctx.get()) < 0) {
    return CodecStorage::Unknown;
  }
  uint8_t* written = nullptr;
  const int size = avio_close_dyn_buf(ctx->pb, &written);
  ctx->pb = nullptr;
  const std::unique_ptr<uint8_t, decltype(&av_free)> bytes(written, av_free);
  const std::optional<ElementaryStream> es =
      size > 0 ? FirstElementaryStream({written, static_cast<size_t>(size)}) : std::nullopt;
  if (!es) {
    return CodecStorage::Unknown;
  }
  return es->streamType == kPrivateData && es->descriptorBytes == 0 ? CodecStorage::NotStored
                                                                    : CodecStorage::Stored;
}

// ---- QuickTime: what its readers make of a picture codec ----
//
// The QuickTime writer declares only QuickTime's own tags, but stores a
// picture codec that has none under its RIFF FourCC (Indeo as IV32 or
// IV41, FFV1), and raw pictures under a FourCC and depth of its own that
// only some pixel formats have (others go as 'raw ' with a depth no reader
// maps back). Whether a reader decodes what it writes is learnt from the
// writer and the library's reader: a header with the movie box up front is
// written to memory, its sample description's FourCC read back, and the
// header opened again with the QuickTime reader, whose decoder must open on
// what it reads (for raw pictures, in the pixel format written). Of the
// RIFF FourCCs, QuickTime readers besides the library's (GStreamer's) map
// only some to their codec; under any other (IV31, FLV1, theo, HFYU, MP42
// and the rest) the track reads as an unknown codec, so it counts as not
// stored. The ones they map, tried one by one on GStreamer's reader:
constexpr uint32_t kRiffTagsQuickTimeReads[] = {
    MKBETAG('I', 'V', '3', '2'), MKBETAG('I', 'V', '4', '1'), MKBETAG('V', 'P', '3', '1'),
    MKBETAG('V', 'P', '6', 'F'), MKBETAG('F', 'F', 'V', '1')};

// The boxes down to a track's sample descriptions.
constexpr uint32_t kSampleDescriptionsPath[] = {
    bitstream::FourCc("moov"), bitstream::FourCc("trak"), bitstream::FourCc("mdia"),
    bitstream::FourCc("minf"), bitstream::FourCc("stbl"), bitstream::FourCc("stsd")};

// Returns the format FourCC of the first sample description in a QuickTime
// header, 0 where there is none.
uint32_t FirstSampleFormat(std::span<const uint8_t> header) {
  const auto [stsd, status] = bitstream::FindIsoBox(header, kSampleDescriptionsPath);
  if (!status.ok()) {
    return 0;
  }
  const auto [format, formatStatus] = bitstream::ReadFirstSampleFormat(stsd.body);
  return formatStatus.ok() ? format : 0;
}

// Returns true when QuickTime readers map the sample format FourCC (as
// read, most significant byte first) to `codec`.
bool QuickTimeReadersKnow(uint32_t format, AVCodecID codec) {
  const uint32_t tag = av_bswap32(format);  // the tables' byte order
  const AVCodecTag* const quickTime[] = {avformat_get_mov_video_tags(), nullptr};
  if (av_codec_get_id(quickTime, tag) == codec) {
    return true;
  }
  for (const uint32_t known : kRiffTagsQuickTimeReads) {
    if (format == known) {
      return true;
    }
  }
  return false;
}

// Bytes read back through a reader's own I/O.
struct MemoryInput {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t pos = 0;

  static int Read(void* opaque, uint8_t* buf, int bufSize) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const int64_t left = in->size - in->pos;
    if (left <= 0) {
      return AVERROR_EOF;
    }
    const int n = static_cast<int>(std::min<int64_t>(left, bufSize));
    std::memcpy(buf, in->data + in->pos, static_cast<size_t>(n));
    in->pos += n;
    return n;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<MemoryInput*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
      return in->size;
    }
    const int64_t base = (whence & 0x3) == SEEK_CUR   ? in->pos
                         : (whence & 0x3) == SEEK_END ? in->size
                                                      : 0;
    if (base + offset < 0 || base + offset > in->size) {
      return AVERROR(EINVAL);
    }
    in->pos = base + offset;
    return in->pos;
  }
};

struct IoDeleter {
  void operator()(AVIOContext* pb) const {
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
};
struct InputDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct DecoderDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};

// Opens a written QuickTime header with the library's reader and returns
// true when the decoder of the codec it reads opens on what it reads, as
// `par`'s codec (and, for raw pictures, in `par`'s pixel format). True as
// well when the library has no decoder to ask: the FourCC then decides.
bool QuickTimeReadsBack(const uint8_t* data, int size, const AVCodecParameters* par) {
  MemoryInput in{data, size, 0};
  constexpr int kBufferSize = 4096;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  if (!buffer) {
    return false;
  }
  // The context owns the buffer from here (IoDeleter frees it).
  const std::unique_ptr<AVIOContext, IoDeleter> pb(avio_alloc_context(
      buffer, kBufferSize, 0, &in, MemoryInput::Read, nullptr, MemoryInput::Seek));
  if (!pb) {
    av_free(buffer);
    return false;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    return false;
  }
  raw->pb = pb.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // avformat_open_input frees the context on failure and nulls our pointer.
  if (avformat_open_input(&raw, nullptr, av_find_input_format("mov"), nullptr) < 0) {
    return false;
  }
  const std::unique_ptr<AVFormatContext, InputDeleter> ic(raw);
  if (ic->nb_streams < 1 || ic->streams[0]->codecpar->codec_id != par->codec_id) {
    return false;
  }
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    return true;
  }
  const std::unique_ptr<AVCodecContext, DecoderDeleter> dec(avcodec_alloc_context3(decoder));
  AVDictionary* options = nullptr;
  av_dict_set(&options, "threads", "1", 0);
  const bool opened = dec &&
                      avcodec_parameters_to_context(dec.get(), ic->streams[0]->codecpar) >= 0 &&
                      avcodec_open2(dec.get(), decoder, &options) >= 0;
  av_dict_free(&options);
  return opened && (par->codec_id != AV_CODEC_ID_RAWVIDEO || dec->pix_fmt == par->format);
}

CodecStorage ProbeQuickTime(const AVOutputFormat* fmt, const AVCodecParameters* par, uint32_t tag) {
  const internal::QuietLog quiet;
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, fmt, nullptr, nullptr) < 0) {
    return CodecStorage::Unknown;
  }
  const std::unique_ptr<AVFormatContext, ProbeDeleter> ctx(raw);
  AVStream* tested = avformat_new_stream(ctx.get(), nullptr);
  if (!tested || avcodec_parameters_copy(tested->codecpar, par) < 0 ||
      avio_open_dyn_buf(&ctx->pb) < 0) {
    return CodecStorage::Unknown;
  }
  // The tag the copy would carry (OutputFormat::TagToStore): Indeo 3's
  // IV32 is known where its IV31 is not.
  tested->codecpar->codec_tag = tag;
  tested->time_base = AVRational{1, 25};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "empty_moov", 0);
  // The writer takes the options it reads and leaves the rest.
  const int headerErr = avformat_write_header(ctx.get(), &options);
  av_dict_free(&options);
  if (headerErr < 0) {
    return CodecStorage::NotStored;
  }
  av_write_trailer(ctx.get());
  uint8_t* written = nullptr;
  const int size = avio_close_dyn_buf(ctx->pb, &written);
  ctx->pb = nullptr;
  const std::unique_ptr<uint8_t, decltype(&av_free)> bytes(written, av_free);
  if (size <= 0) {
    return CodecStorage::Unknown;
  }
  const uint32_t format = FirstSampleFormat({written, static_cast<size_t>(size)});
  return QuickTimeReadersKnow(format, par->codec_id) && QuickTimeReadsBack(written, size, par)
             ? CodecStorage::Stored
             : CodecStorage::NotStored;
}

// ---- Any writer: a trial header ----
//
// What a writer does not say, or says without its own checks (FLV has a
// tag for MPEG-4 Part 2 but refuses it at the header; MP4 refuses an output
// it cannot seek back in; Matroska declares RealVideo and refuses it), its
// header tells: a header for the stream is written to memory that seeks,
// or not, as the output will. The stream carries the tag the copy would
// carry (OutputFormat::TagToStore: Matroska stores raw pictures only under
// theirs) and its disposition; cover art goes beside the sound it comes
// with, where that is given (an audio file's writer wants one).
CodecStorage TrialHeader(const AVOutputFormat* fmt, const AVCodecParameters* par, uint32_t tag,
                         std::string_view url, bool seeks, int disposition = 0,
                         const AVCodecParameters* beside = nullptr) {
  const internal::QuietLog quiet;
  const std::string urlC(url);
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, fmt, nullptr, urlC.empty() ? nullptr : urlC.c_str()) <
      0) {
    return CodecStorage::Unknown;
  }
  const std::unique_ptr<AVFormatContext, ProbeDeleter> ctx(raw);
  AVStream* tested = avformat_new_stream(ctx.get(), nullptr);
  if (!tested || avcodec_parameters_copy(tested->codecpar, par) < 0) {
    return CodecStorage::Unknown;
  }
  tested->codecpar->codec_tag = tag;
  tested->time_base = par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0
                          ? AVRational{1, par->sample_rate}
                          : AVRational{1, 25};
  tested->disposition = disposition;
  if (beside != nullptr) {
    AVStream* sound = avformat_new_stream(ctx.get(), nullptr);
    if (!sound || avcodec_parameters_copy(sound->codecpar, beside) < 0) {
      return CodecStorage::Unknown;
    }
    sound->codecpar->codec_tag = 0;
  }
  if (avio_open_dyn_buf(&ctx->pb) < 0) {
    return CodecStorage::Unknown;
  }
  if (!seeks) {
    ctx->pb->seekable = 0;
  }
  if (avformat_write_header(ctx.get(), nullptr) < 0) {
    return CodecStorage::NotStored;
  }
  av_write_trailer(ctx.get());
  return CodecStorage::Stored;
}

// Returns what the library's knowledge of the writer says of the codec.
CodecStorage Answer(const OutputFormat& of, CodecParameters cp, std::string_view url) {
  const AVOutputFormat* ptr = of.ptr;
  const AVCodecID codec = cp.ptr->codec_id;
  if (IsUnreadable(of.Name(), codec)) {
    return CodecStorage::NotStored;
  }
  if (IsProgramStreamWriter(of.Name()) && cp.ptr->codec_type == AVMEDIA_TYPE_VIDEO) {
    return ProgramStreamReadersFind(codec) ? CodecStorage::Stored : CodecStorage::NotStored;
  }
  if (MissingTagFor(ptr, codec) != 0) {
    return CodecStorage::Stored;
  }
  // 1 or more: stored (the MP3 writer answers with the ID3 frame that holds
  // a picture); 0: not, but for the writers that then store the codec
  // under its tag (Matroska, through VFW and ACM); negative: no answer.
  // Raw pictures have a QuickTime FourCC, but for some pixel formats only.
  if (of.Name() == "mov" && codec == AV_CODEC_ID_RAWVIDEO) {
    return ProbeQuickTime(ptr, cp.ptr, of.TagToStore(cp));
  }
  if (of.Name() == "avi" && codec == AV_CODEC_ID_RAWVIDEO && of.TagToStore(cp) == 0 &&
      !AviReadsRawDepth(*cp.ptr)) {
    return CodecStorage::NotStored;
  }
  const int answer = avformat_query_codec(ptr, codec, FF_COMPLIANCE_NORMAL);
  if (answer > 0 || HasTag(ptr, codec)) {
    return CodecStorage::Stored;
  }
  if (answer == 0) {
    // The audio-only Matroska writer declares only its RIFF tags, but it is
    // the Matroska writer's code, which stores the codecs of Matroska's own
    // table (WavPack as A_WAVPACK4): the full writer answers for it.
    if (of.Name() == "matroska" && ptr->video_codec == AV_CODEC_ID_NONE) {
      const AVOutputFormat* full = av_guess_format("matroska", nullptr, nullptr);
      if (full != nullptr && full != ptr &&
          avformat_query_codec(full, codec, FF_COMPLIANCE_NORMAL) > 0) {
        return CodecStorage::Stored;
      }
    }
    if (of.Name() == "mov" && cp.ptr->codec_type == AVMEDIA_TYPE_VIDEO) {
      return ProbeQuickTime(ptr, cp.ptr, of.TagToStore(cp));
    }
    return CodecStorage::NotStored;
  }
  // The writer's own codecs, which a writer that answers for pictures only
  // (MP3) does not name.
  if (codec == ptr->video_codec || codec == ptr->audio_codec) {
    return CodecStorage::Stored;
  }
  if (IsRawWriter(ptr)) {
    return CodecStorage::NotStored;
  }
  if (of.Name() == "mpegts") {
    return ProbeTransportStream(ptr, cp.ptr, url);
  }
  return CodecStorage::Unknown;
}

}  // namespace

bool OutputSeeks(std::string_view url) {
  if (url.starts_with("pipe:")) {
    return false;
  }
  const std::string urlC(url);
  const char* protocol = avio_find_protocol_name(urlC.c_str());
  if (protocol == nullptr || std::string_view(protocol) != "file") {
    return protocol == nullptr;
  }
  std::string_view path(url);
  if (path.starts_with("file:")) {
    path.remove_prefix(5);
  }
  // A file that is not there yet is made as a regular one; a link is
  // followed to what it leads to (/dev/stdout to a pipe).
  struct stat info {};
  if (stat(std::string(path).c_str(), &info) != 0) {
    return true;
  }
  return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

CodecStorage OutputFormat::Stores(ffmpeg::CodecParameters cp, std::string_view url) const {
  if (!ptr || !cp.ptr) {
    return CodecStorage::Unknown;
  }
  const CodecStorage answer = Answer(*this, cp, url);
  // A writer that opens its own files (segments, images, playlists) would
  // write them for a trial; the TS answer comes from a header already. A
  // picture for a writer of audio files is cover art, which the writer
  // wants beside its audio stream.
  const bool seeks = OutputSeeks(url);
  if (answer == CodecStorage::NotStored || (ptr->flags & AVFMT_NOFILE) != 0 ||
      (Name() == "mpegts" && answer == CodecStorage::Stored) ||
      (answer == CodecStorage::Stored && cp.ptr->codec_type == AVMEDIA_TYPE_VIDEO && AudioOnly())) {
    return answer;
  }
  return TrialHeader(ptr, cp.ptr, TagToStore(cp), url, seeks);
}

bool OutputFormat::AcceptsHeader(ffmpeg::CodecParameters cp, std::string_view url, int disposition,
                                 std::optional<ffmpeg::CodecParameters> beside) const {
  return ptr && cp.ptr &&
         TrialHeader(ptr, cp.ptr, TagToStore(cp), url, OutputSeeks(url), disposition,
                     beside ? beside->ptr : nullptr) == CodecStorage::Stored;
}

uint32_t OutputFormat::TagToStore(ffmpeg::CodecParameters cp) const {
  if (!ptr || !cp.ptr) {
    return 0;
  }
  // HEVC as length-prefixed NAL units goes into AVI as it is, under hvc1:
  // GStreamer's AVI reader plays that form and no start codes (under HEVC,
  // H265 or hev1 it finds no decoder), and mkvmerge and the library's
  // reader take both.
  if (Name() == "avi" && cp.ptr->codec_id == AV_CODEC_ID_HEVC && IsConfigurationRecord(*cp.ptr)) {
    return MKTAG('h', 'v', 'c', '1');
  }
  if (const uint32_t ours = MissingTagFor(ptr, cp.ptr->codec_id); ours != 0) {
    return ours;
  }
  return AcceptsCodecTag(cp) ? cp.ptr->codec_tag : 0;
}

std::string_view OutputFormat::StartCodeFilter(ffmpeg::CodecParameters cp) const {
  if (!ptr || !cp.ptr || !IsConfigurationRecord(*cp.ptr)) {
    return {};
  }
  const AVCodecParameters& par = *cp.ptr;
  // The AVI writer checks H.264 for start codes ("no startcode") and, unlike
  // the MPEG-TS writer, adds no filter of its own; HEVC stays
  // length-prefixed there (TagToStore).
  if (Name() == "avi") {
    return par.codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : std::string_view{};
  }
  // The program stream writers copy the bytes as they are, and their
  // readers find the codec from its start codes.
  if (IsProgramStreamWriter(Name())) {
    switch (par.codec_id) {
      case AV_CODEC_ID_H264:
        return "h264_mp4toannexb";
      case AV_CODEC_ID_HEVC:
        return "hevc_mp4toannexb";
      default:
        return {};
    }
  }
  return {};
}

std::string_view OutputFormat::ConfigurationFilter(ffmpeg::CodecParameters cp) const {
  if (!ptr || !cp.ptr) {
    return {};
  }
  // Writers that want a global header keep the configuration in their
  // sample descriptions (MP4, Matroska, FLV, NUT, ASF); AVI keeps it in the
  // stream's format chunk, which its readers hand to the decoder.
  if ((ptr->flags & AVFMT_GLOBALHEADER) != 0 || Name() == "avi") {
    return {};
  }
  const AVCodecParameters& par = *cp.ptr;
  switch (par.codec_id) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
      break;
    default:
      return {};
  }
  // Only a configuration in the stream's own syntax, beginning with a start
  // code, can go in band as it is.
  if (!bitstream::BeginsWithStartCode(internal::ExtradataOf(par))) {
    return {};
  }
  return "dump_extra";
}

}  // namespace ffmpeg
