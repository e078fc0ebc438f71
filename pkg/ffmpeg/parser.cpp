#include "parser.h"

#include <cerrno>
#include <climits>
#include <cstring>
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

PictureType FrameParser::FrameType(const Packet& pkt) {
  const AVPacket* avpkt = pkt.CPtr();
  if (!parser_ || !avpkt || avpkt->size <= 0) {
    return PictureTypeNone;
  }
  // A parser that cannot read a frame's header leaves the type it found for
  // the frame before; start from "not known" so that none is carried over.
  parser_->pict_type = AV_PICTURE_TYPE_NONE;
  uint8_t* frame = nullptr;
  int frameSize = 0;
  av_parser_parse2(parser_.get(), codec_.get(), &frame, &frameSize, avpkt->data, avpkt->size,
                   avpkt->pts, avpkt->dts, avpkt->pos);
  return frameSize > 0 ? parser_->pict_type : PictureTypeNone;
}

Result<bool> HoldsWholeFrame(ffmpeg::CodecParameters cp, const Packet& pkt) {
  if (!cp.FramesSelfDelimited()) {
    return {true, ErrInvalidCodec};
  }
  const AVPacket* avpkt = pkt.CPtr();
  if (!avpkt || avpkt->size <= 0) {
    return {false, NoError};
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
