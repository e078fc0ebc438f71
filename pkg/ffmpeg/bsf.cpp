/*
 * Runs coded packets through a libavcodec bitstream filter, which rewrites them without decoding.
 * A filter is allocated by name, set up from a stream with Init, then fed and drained in turn by
 * SendPacket and ReceivePacket. SendEndOfStream makes it release what it still holds. The output
 * parameters and time base are settled by Init, so they are read after it.
 */
#include "bsf.h"

#include <string>

#include "packet.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/codec_par.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace ffmpeg {

// av_bsf_free also nulls the pointer it is given; here that is only this call's own copy.
void BitstreamFilter::Deleter::operator()(AVBSFContext* ptr) const { av_bsf_free(&ptr); }

Result<BitstreamFilter> AllocBitstreamFilter(std::string_view name) {
  // A string_view need not end in a null byte, which the C lookup relies on.
  const std::string nameC(name);
  const AVBitStreamFilter* filter = av_bsf_get_by_name(nameC.c_str());
  if (!filter) {
    return {BitstreamFilter(),
            FFmpegError{AVERROR_BSF_NOT_FOUND, "unknown bitstream filter", "AllocBitstreamFilter"}};
  }
  AVBSFContext* ctx = nullptr;
  if (const int result = av_bsf_alloc(filter, &ctx); result < 0) {
    return {BitstreamFilter(),
            FFmpegError{result, "failed to allocate bitstream filter", "AllocBitstreamFilter"}};
  }
  return {BitstreamFilter(ctx), NoError};
}

Error BitstreamFilter::Init(Stream from) {
  if (!ptr_) {
    return ErrInvalidFilter;
  }
  if (!from.ptr || !from.ptr->codecpar) {
    return ErrInvalidCodec;
  }
  // av_bsf_init reads par_in and time_base_in, so both are set before it.
  if (const int result = avcodec_parameters_copy(ptr_->par_in, from.ptr->codecpar); result < 0) {
    return FFmpegError{result, "failed to copy codec parameters", "BitstreamFilter::Init"};
  }
  ptr_->time_base_in = from.ptr->time_base;
  if (const int result = av_bsf_init(ptr_.get()); result < 0) {
    return FFmpegError{result, "failed to initialise bitstream filter", "BitstreamFilter::Init"};
  }
  return NoError;
}

std::optional<CodecParameters> BitstreamFilter::OutputParameters() const {
  if (!ptr_) {
    return std::nullopt;
  }
  return CodecParametersFromC(ptr_->par_out);
}

Rational BitstreamFilter::OutputTimeBase() const {
  return ptr_ ? Rational{ptr_->time_base_out.num, ptr_->time_base_out.den} : Rational{};
}

Error BitstreamFilter::SendPacket(Packet& pkt) {
  if (!ptr_) {
    return ErrInvalidFilter;
  }
  AVPacket* avpkt = pkt.CPtr();
  // The library reads a packet without data or side data as the end of the
  // input, after which the filter takes nothing more.
  if (!avpkt || (!avpkt->data && avpkt->side_data_elems == 0)) {
    return ErrInvalidInput;
  }
  // On success the filter takes over the packet's contents. A full filter answers EAGAIN, and
  // since a failed send blanks the packet, it cannot be sent again: drain the output first.
  const int result = av_bsf_send_packet(ptr_.get(), avpkt);
  if (result < 0) {
    // On failure the library leaves the packet to us; blank it as promised.
    av_packet_unref(avpkt);
    return FFmpegError{result, "failed to filter packet", "BitstreamFilter::SendPacket"};
  }
  return NoError;
}

Error BitstreamFilter::SendEndOfStream() {
  if (!ptr_) {
    return ErrInvalidFilter;
  }
  // A null packet marks the end of the input; ReceivePacket then returns what remains until
  // AVERROR_EOF.
  if (const int result = av_bsf_send_packet(ptr_.get(), nullptr); result < 0) {
    return FFmpegError{result, "failed to end filter input", "BitstreamFilter::SendEndOfStream"};
  }
  return NoError;
}

Error BitstreamFilter::ReceivePacket(Packet& pkt) {
  if (!ptr_) {
    return ErrInvalidFilter;
  }
  AVPacket* avpkt = pkt.CPtr();
  if (!avpkt) {
    return ErrInvalidInput;
  }
  av_packet_unref(avpkt);
  // One packet in may give none or several out. EAGAIN (send more) and AVERROR_EOF (finished) are
  // negative too, so they return as errors that the caller tells apart by code.
  if (const int result = av_bsf_receive_packet(ptr_.get(), avpkt); result < 0) {
    return FFmpegError{result, "failed to receive filtered packet",
                       "BitstreamFilter::ReceivePacket"};
  }
  return NoError;
}

}  // namespace ffmpeg
