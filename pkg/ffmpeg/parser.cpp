#include "parser.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "bitstream/aac.h"
#include "bitstream/mpeg_audio.h"
#include "bitstream/nal.h"
#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ffmpeg {

void FrameParser::ParserDeleter::operator()(AVCodecParserContext* ptr) const {
  av_parser_close(ptr);
}

void FrameParser::CodecDeleter::operator()(AVCodecContext* ptr) const {
  avcodec_free_context(&ptr);
}

Result<FrameParser> AllocFrameParser(ffmpeg::CodecParameters cp) {
  if (!cp.ptr) {
    return {FrameParser(), ErrInvalidCodec};
  }
  FrameParser fp;
  fp.parser_.reset(av_parser_init(cp.ptr->codec_id));
  if (!fp.parser_) {
    return {FrameParser(), ErrNoParser};
  }
  // Packets hold whole frames, so the parser need not look for frame
  // boundaries and returns each packet's data as it is.
  fp.parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  fp.codec_.reset(avcodec_alloc_context3(nullptr));
  if (!fp.codec_) {
    return {FrameParser(),
            FFmpegError{AVERROR(ENOMEM), "failed to allocate codec context", "AllocFrameParser"}};
  }
  if (const int result = avcodec_parameters_to_context(fp.codec_.get(), cp.ptr); result < 0) {
    return {FrameParser(),
            FFmpegError{result, "failed to copy codec parameters", "AllocFrameParser"}};
  }
  return {std::move(fp), NoError};
}

PictureType FrameParser::FrameType(const Packet& pkt) { return Picture(pkt).type; }

bool FrameParser::KeyFrame(std::span<const uint8_t> data) {
  if (!parser_ || data.empty() || data.size() > INT_MAX) {
    return false;
  }
  uint8_t* frame = nullptr;
  int frameSize = 0;
  av_parser_parse2(parser_.get(), codec_.get(), &frame, &frameSize, data.data(),
                   static_cast<int>(data.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  return frameSize > 0 && (parser_->key_frame == 1 ||
                           (parser_->key_frame == -1 && parser_->pict_type == AV_PICTURE_TYPE_I));
}

int64_t FrameParser::FrameSamples(const Packet& pkt) {
  const std::span<const uint8_t> data = pkt.Data();
  if (!parser_ || data.empty() || data.size() > INT_MAX) {
    return 0;
  }
  uint8_t* frame = nullptr;
  int frameSize = 0;
  parser_->duration = 0;
  av_parser_parse2(parser_.get(), codec_.get(), &frame, &frameSize, data.data(),
                   static_cast<int>(data.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (frameSize > 0 && parser_->duration > 0) {
    return parser_->duration;
  }
  return av_get_audio_frame_duration(codec_.get(), static_cast<int>(data.size()));
}

namespace {

// An order count no parser gives: the parser did not set one.
constexpr int kNoOrderCount = INT_MIN;

// Returns the size of the length field before each NAL unit of data stored
// as MP4 samples, which the stream's extradata states when it is a
// configuration record; 0 for data whose NAL units follow start codes.
int NalLengthSize(const AVCodecContext& codec) {
  if (!codec.extradata || codec.extradata_size < 1) {
    return 0;
  }
  return bitstream::NalLengthSizeOf(
      codec.codec_id == AV_CODEC_ID_H264 ? bitstream::NalCodec::kH264 : bitstream::NalCodec::kHevc,
      {codec.extradata, static_cast<size_t>(codec.extradata_size)});
}

// The bytes of a slice that the H.264 and HEVC parsers read at most: the
// H.264 parser reads up to 1000 bytes of a slice for its header and memory
// management, the HEVC parser stops at the order count.
constexpr size_t kSliceHeaderBytes = 1024;

}  // namespace

PictureInfo FrameParser::Picture(const Packet& pkt) {
  const AVPacket* avpkt = pkt.CPtr();
  if (!parser_ || !avpkt || avpkt->size <= 0) {
    return {};
  }
  // A parser that cannot read a frame's header leaves what it found for the
  // frame before; start from "not known" so that none is carried over.
  parser_->pict_type = AV_PICTURE_TYPE_NONE;
  parser_->output_picture_number = kNoOrderCount;
  const AVCodecID codec = codec_->codec_id;
  const bool counted = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
  int parsed = avpkt->size;
  bitstream::FirstSlice slice;
  if (counted) {
    const int lengthSize = NalLengthSize(*codec_);
    slice = bitstream::FindFirstSlice(
        codec == AV_CODEC_ID_H264 ? bitstream::NalCodec::kH264 : bitstream::NalCodec::kHevc,
        lengthSize, {avpkt->data, static_cast<size_t>(avpkt->size)});
    // The parsers copy and unescape all the data they are given, though
    // they read only the headers up to the first slice's: where NAL units
    // follow start codes, they are given no more. (Length-prefixed units
    // must stay whole. Past the end given lies the rest of the packet,
    // which is at least as long as the input padding they may read.)
    if (lengthSize == 0 && slice.at != SIZE_MAX &&
        slice.at + kSliceHeaderBytes < static_cast<size_t>(avpkt->size)) {
      parsed = static_cast<int>(slice.at + kSliceHeaderBytes);
    }
  }
  uint8_t* frame = nullptr;
  int frameSize = 0;
  av_parser_parse2(parser_.get(), codec_.get(), &frame, &frameSize, avpkt->data, parsed, avpkt->pts,
                   avpkt->dts, avpkt->pos);
  PictureInfo info;
  if (frameSize <= 0) {
    return info;
  }
  info.type = parser_->pict_type;
  if (counted && parser_->output_picture_number != kNoOrderCount) {
    info.orderCount = parser_->output_picture_number;
    info.restartsOrder = slice.restartsOrder;
  }
  return info;
}

bool DecodesCutFrame(ffmpeg::CodecParameters cp, const Packet& pkt) {
  if (!cp.ptr) {
    return false;
  }
  switch (cp.ptr->codec_id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      break;
    default:
      return false;
  }
  return bitstream::StartsWithMpegAudioHeader(pkt.Data());
}

namespace {

// Returns true when `data` begins with an ADTS frame that it holds whole.
// The library's AAC parser states no frame duration, which the general
// test below relies on.
bool StartsWithWholeAdtsFrame(std::span<const uint8_t> data) {
  const auto [header, status] = bitstream::ReadAdtsHeader(data);
  return status.ok() && header.frameBytes <= data.size();
}

}  // namespace

Result<bool> HoldsWholeFrame(ffmpeg::CodecParameters cp, const Packet& pkt) {
  if (!cp.FramesSelfDelimited()) {
    return {true, ErrInvalidCodec};
  }
  const AVPacket* avpkt = pkt.CPtr();
  if (!avpkt || avpkt->size <= 0) {
    return {false, NoError};
  }
  switch (cp.ptr->codec_id) {
    case AV_CODEC_ID_AAC:
      return {StartsWithWholeAdtsFrame(pkt.Data()), NoError};
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: {
      // The library's parser takes a frame of another layer than the
      // codec's (MP4 readers name Layer II "mp3") for a stray header until
      // the next frame's confirms it, and a packet of one frame would hold
      // none: a frame at the start is measured by its own header. Data
      // that begins elsewhere goes to the parser.
      const size_t frameBytes = bitstream::MpegAudioFrameBytes(pkt.Data());
      if (frameBytes > 0 && frameBytes <= pkt.Data().size()) {
        return {true, NoError};
      }
      break;
    }
    default:
      break;
  }
  // A parser without the complete-frames flag, which looks for the frames
  // in the data as a demuxer's parser does.
  auto [fp, err] = AllocFrameParser(cp);
  if (err) {
    return {true, err};
  }
  AVCodecParserContext* parser = fp.parser_.get();
  parser->flags &= ~PARSER_FLAG_COMPLETE_FRAMES;
  // The parser ends a frame only where the next one begins (an E-AC-3 frame
  // may go on in dependent substreams that follow it), so the data is given
  // twice in a row: a whole frame at its start is then followed by a frame
  // header. The library's parsers may read past the data they are given, up
  // to the input padding.
  const auto size = static_cast<size_t>(avpkt->size);
  // No frame of these codecs comes near this size: data this large holds
  // frames, whatever else.
  if (size > (INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) / 2) {
    return {true, NoError};
  }
  std::vector<uint8_t> twice(2 * size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(twice.data(), avpkt->data, size);
  std::memcpy(twice.data() + size, avpkt->data, size);
  // Every byte given leaves the parser in some output, the bytes before a
  // frame header too: `start` is where the next output begins in the data.
  size_t consumed = 0;
  size_t start = 0;
  while (consumed < twice.size() - AV_INPUT_BUFFER_PADDING_SIZE && start < size) {
    // The parser states a frame's duration only for a frame whose header it
    // read; it leaves the field as it was otherwise.
    parser->duration = 0;
    uint8_t* frame = nullptr;
    int frameSize = 0;
    const int used =
        av_parser_parse2(parser, fp.codec_.get(), &frame, &frameSize, twice.data() + consumed,
                         static_cast<int>(2 * size - consumed), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0 || (used == 0 && frameSize == 0)) {
      break;
    }
    consumed += static_cast<size_t>(used);
    if (frameSize > 0) {
      if (parser->duration > 0 && start + static_cast<size_t>(frameSize) <= size) {
        return {true, NoError};
      }
      start += static_cast<size_t>(frameSize);
    }
  }
  return {false, NoError};
}

}  // namespace ffmpeg
