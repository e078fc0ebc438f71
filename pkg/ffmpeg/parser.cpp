#include "parser.h"

#include <cerrno>
#include <utility>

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

}  // namespace ffmpeg
