#include "latm.h"

#include <cstring>
#include <utility>

#include "bitstream/aac.h"
#include "bitstream/bits.h"
#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace ffmpeg {

namespace {

// The layer's error for a reader's status.
Error LatmError(bitstream::Status status) {
  return status.code() == bitstream::Status::Code::kUnsupported ? Error(ErrLatmUnsupported)
                                                                : Error(ErrLatmDamaged);
}

constexpr FFmpegError kOutOfMemory{AVERROR(ENOMEM), "out of memory", "MakeLatmUnwrapper"};

}  // namespace

void LatmUnwrapper::ParametersDeleter::operator()(AVCodecParameters* ptr) const {
  avcodec_parameters_free(&ptr);
}

std::optional<CodecParameters> LatmUnwrapper::OutputParameters() const {
  if (!output_) {
    return std::nullopt;
  }
  return CodecParameters{output_.get()};
}

Result<LatmUnwrapper> MakeLatmUnwrapper(CodecParameters cp) {
  LatmUnwrapper unwrapper;
  if (!cp.ptr || cp.ptr->codec_id != AV_CODEC_ID_AAC_LATM || cp.ptr->extradata == nullptr ||
      cp.ptr->extradata_size <= 0) {
    return {std::move(unwrapper), ErrInvalidCodec};
  }
  const std::span<const uint8_t> extradata(cp.ptr->extradata,
                                           static_cast<size_t>(cp.ptr->extradata_size));
  const auto [config, status] = bitstream::ReadAudioSpecificConfig(extradata);
  if (!status.ok()) {
    return {std::move(unwrapper), status.code() == bitstream::Status::Code::kUnsupported
                                      ? Error(ErrLatmUnsupported)
                                      : Error(ErrInvalidCodec)};
  }
  // The decoder reports the rate and channels it puts out: twice the core's
  // rate with SBR, stereo from mono with PS.
  const int rate = cp.SampleRate();
  const int channels = cp.Channels();
  if ((rate != config.sampleRate && rate != 2 * config.sampleRate) ||
      (channels != config.channels && !(config.channels == 1 && channels == 2))) {
    return {std::move(unwrapper), ErrInvalidCodec};
  }
  unwrapper.config_ = bitstream::CopyBits(extradata, 0, config.bitLength);
  AVCodecParameters* par = avcodec_parameters_alloc();
  unwrapper.output_.reset(par);
  if (par == nullptr || avcodec_parameters_copy(par, cp.ptr) < 0) {
    unwrapper.output_.reset();
    return {std::move(unwrapper), kOutOfMemory};
  }
  av_freep(&par->extradata);
  par->extradata =
      static_cast<uint8_t*>(av_mallocz(unwrapper.config_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) {
    unwrapper.output_.reset();
    return {std::move(unwrapper), kOutOfMemory};
  }
  std::memcpy(par->extradata, unwrapper.config_.data(), unwrapper.config_.size());
  par->extradata_size = static_cast<int>(unwrapper.config_.size());
  par->codec_id = AV_CODEC_ID_AAC;
  par->codec_tag = 0;
  return {std::move(unwrapper), Error()};
}

Error LatmUnwrapper::Unwrap(Packet& pkt) {
  if (!output_) {
    return ErrInvalidCodec;
  }
  AVPacket* avpkt = pkt.CPtr();
  if (avpkt == nullptr) {
    return ErrLatmDamaged;
  }
  const auto [payload, status] = bitstream::ReadLoasFrame(pkt.Data());
  if (!status.ok()) {
    return LatmError(status);
  }
  if (payload.config) {
    if (*payload.config != config_) {
      return ErrLatmConfigChanged;
    }
    configSeen_ = true;
  } else if (!configSeen_) {
    return ErrLatmNoConfig;
  }
  if (const int ret = av_packet_make_writable(avpkt); ret < 0) {
    return FFmpegError{ret, "failed to make packet writable", "Unwrap"};
  }
  // The payload starts past the LOAS header, inside the packet's data.
  if (const bitstream::Status moved = bitstream::MoveBitsToFront(
          {avpkt->data, static_cast<size_t>(avpkt->size)}, payload.bitOffset, payload.bytes);
      !moved.ok()) {
    return LatmError(moved);
  }
  av_shrink_packet(avpkt, static_cast<int>(payload.bytes));
  return Error();
}

}  // namespace ffmpeg
