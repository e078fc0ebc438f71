#include "parser.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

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
// configuration record (its first byte, the version, is 1); 0 for data whose
// NAL units follow start codes.
int NalLengthSize(const AVCodecContext& codec) {
  const uint8_t* extra = codec.extradata;
  const int size = codec.extradata_size;
  if (!extra || size < 1 || extra[0] != 1) {
    return 0;
  }
  if (codec.codec_id == AV_CODEC_ID_H264 && size >= 7) {
    return (extra[4] & 3) + 1;
  }
  if (codec.codec_id == AV_CODEC_ID_HEVC && size >= 23) {
    return (extra[21] & 3) + 1;
  }
  return 0;
}

// Returns the position after the next start code (00 00 01) at or after
// `from`, or `size` when there is none.
size_t AfterStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 2 < size; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no start code ends at i + 1 or i + 2 either
    } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return i + 3;
    }
  }
  return size;
}

// The first picture slice of an H.264 or HEVC access unit, as the NAL unit
// headers tell: where its NAL unit begins (after the start code or length),
// and whether the order counts start anew with it: an IDR picture (H.264
// NAL type 5, HEVC 19 and 20) or an HEVC BLA picture (16 to 18). The parser
// reads the same headers but keeps the type to itself.
struct FirstSlice {
  size_t at = SIZE_MAX;  // SIZE_MAX: the data holds no slice
  bool restartsOrder = false;
};

FirstSlice FindFirstSlice(AVCodecID codec, int lengthSize, const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    size_t nal = 0;
    if (lengthSize > 0) {
      if (size - pos <= static_cast<size_t>(lengthSize)) {
        return {};
      }
      size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) {
        length = (length << 8) | data[pos + static_cast<size_t>(i)];
      }
      nal = pos + static_cast<size_t>(lengthSize);
      pos = length > size - nal ? size : nal + length;
    } else {
      nal = AfterStartCode(data, size, pos);
      pos = nal;
    }
    if (nal >= size) {
      return {};
    }
    if (codec == AV_CODEC_ID_H264) {
      const int type = data[nal] & 0x1f;
      if (type >= 1 && type <= 5) {  // coded slices
        return {nal, type == 5};
      }
    } else if (nal + 1 < size) {
      const int type = (data[nal] >> 1) & 0x3f;
      const int layer = ((data[nal] & 1) << 5) | (data[nal + 1] >> 3);
      if (layer == 0 && type <= 31) {  // coded slices of the base layer
        return {nal, type >= 16 && type <= 20};
      }
    }
  }
  return {};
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
  FirstSlice slice;
  if (counted) {
    const int lengthSize = NalLengthSize(*codec_);
    slice = FindFirstSlice(codec, lengthSize, avpkt->data, static_cast<size_t>(avpkt->size));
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
  const std::span<const uint8_t> data = pkt.Data();
  if (data.size() < 4) {
    return false;
  }
  const uint32_t header = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                          (uint32_t{data[2]} << 8) | uint32_t{data[3]};
  // Sync word, then no reserved version, layer, bit rate or sample rate.
  return (header & 0xFFE00000U) == 0xFFE00000U && ((header >> 19) & 3U) != 1U &&
         ((header >> 17) & 3U) != 0U && ((header >> 12) & 0xFU) != 0xFU &&
         ((header >> 10) & 3U) != 3U;
}

namespace {

// Returns true when `data` begins with an ADTS frame that it holds whole: a
// header with the sync word, layer 0 and a sample rate, whose frame length
// covers the header and fits in the data. The library's AAC parser states
// no frame duration, which the general test below relies on.
bool StartsWithWholeAdtsFrame(std::span<const uint8_t> data) {
  constexpr size_t kHeaderSize = 7;
  if (data.size() < kHeaderSize || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) {
    return false;
  }
  const unsigned sampleRateIndex = (data[2] >> 2) & 0xFU;
  const size_t frameLength =
      ((size_t{data[3]} & 3U) << 11) | (size_t{data[4]} << 3) | (size_t{data[5]} >> 5);
  const size_t headerLength = (data[1] & 1U) != 0 ? kHeaderSize : kHeaderSize + 2;
  return sampleRateIndex < 13 && frameLength > headerLength && frameLength <= data.size();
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
  if (cp.ptr->codec_id == AV_CODEC_ID_AAC) {
    return {StartsWithWholeAdtsFrame(pkt.Data()), NoError};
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
