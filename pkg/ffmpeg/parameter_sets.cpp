#include "parameter_sets.h"

#include <climits>
#include <cstring>

#include "bitstream/nal.h"
#include "internal/av.h"
#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavutil/mem.h>
}

namespace ffmpeg {

int NalLengthSize(CodecParameters cp) {
  if (!cp.ptr || cp.ptr->extradata_size <= 0) {
    return 0;
  }
  switch (cp.ptr->codec_id) {
    case AV_CODEC_ID_H264:
      return bitstream::NalLengthSizeOf(bitstream::NalCodec::kH264, internal::ExtradataOf(*cp.ptr));
    case AV_CODEC_ID_HEVC:
      return bitstream::NalLengthSizeOf(bitstream::NalCodec::kHevc, internal::ExtradataOf(*cp.ptr));
    default:
      return 0;
  }
}

Result<std::vector<uint8_t>> ParameterSetsAsNalUnits(CodecParameters cp,
                                                     std::span<const uint8_t> record,
                                                     int lengthSize) {
  std::vector<uint8_t> out;
  if (!cp.ptr || (cp.ptr->codec_id != AV_CODEC_ID_H264 && cp.ptr->codec_id != AV_CODEC_ID_HEVC)) {
    return {out, ErrInvalidCodec};
  }
  const auto [units, status] =
      bitstream::RecordNalUnits(cp.ptr->codec_id == AV_CODEC_ID_H264 ? bitstream::NalCodec::kH264
                                                                     : bitstream::NalCodec::kHevc,
                                record);
  if (!status.ok() || lengthSize < 1 || lengthSize > 4) {
    return {out, ErrBadConfigurationRecord};
  }
  for (const std::span<const uint8_t> unit : units) {
    if (lengthSize < 4 && unit.size() >> (8 * lengthSize) != 0) {
      return {std::vector<uint8_t>(), ErrBadConfigurationRecord};
    }
    for (int shift = 8 * (lengthSize - 1); shift >= 0; shift -= 8) {
      out.push_back(static_cast<uint8_t>(unit.size() >> shift));
    }
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return {out, Error()};
}

std::span<const uint8_t> NewExtradata(const Packet& pkt) {
  const AVPacket* avpkt = pkt.CPtr();
  if (avpkt == nullptr || avpkt->side_data_elems == 0) {
    return {};
  }
  size_t size = 0;
  const uint8_t* data = av_packet_get_side_data(avpkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
  return data == nullptr ? std::span<const uint8_t>() : std::span<const uint8_t>(data, size);
}

void DropNewExtradata(Packet& pkt) {
  AVPacket* avpkt = pkt.CPtr();
  if (avpkt == nullptr || avpkt->side_data_elems == 0) {
    return;
  }
  // The other side data goes back as it was; its buffers change hands.
  std::vector<AVPacketSideData> kept;
  for (int i = 0; i < avpkt->side_data_elems; ++i) {
    if (avpkt->side_data[i].type == AV_PKT_DATA_NEW_EXTRADATA) {
      av_freep(&avpkt->side_data[i].data);
    } else {
      kept.push_back(avpkt->side_data[i]);
    }
  }
  av_freep(&avpkt->side_data);
  avpkt->side_data_elems = 0;
  for (AVPacketSideData& entry : kept) {
    if (av_packet_add_side_data(avpkt, entry.type, entry.data, entry.size) < 0) {
      av_free(entry.data);
    }
  }
}

Error PrependData(Packet& pkt, std::span<const uint8_t> prefix) {
  AVPacket* avpkt = pkt.CPtr();
  if (avpkt == nullptr) {
    return ErrInvalidInput;
  }
  const std::span<const uint8_t> data = pkt.Data();
  if (prefix.size() > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) - data.size()) {
    return FFmpegError{AVERROR(EINVAL), "packet too large", "PrependData"};
  }
  const auto size = static_cast<int>(prefix.size() + data.size());
  AVBufferRef* buffer = av_buffer_alloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  if (buffer == nullptr) {
    return FFmpegError{AVERROR(ENOMEM), "out of memory", "PrependData"};
  }
  std::memcpy(buffer->data, prefix.data(), prefix.size());
  if (!data.empty()) {
    std::memcpy(buffer->data + prefix.size(), data.data(), data.size());
  }
  std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  av_buffer_unref(&avpkt->buf);
  avpkt->buf = buffer;
  avpkt->data = buffer->data;
  avpkt->size = size;
  return Error();
}

}  // namespace ffmpeg
