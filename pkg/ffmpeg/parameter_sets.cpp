#include "parameter_sets.h"

#include <climits>
#include <cstring>

#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavutil/mem.h>
}

namespace ffmpeg {

namespace {

// The record's NAL units, as spans into it.
using NalUnits = std::vector<std::span<const uint8_t>>;

// Reads `count` NAL units, each after a 2-byte length, from `at` on.
bool ReadUnits(std::span<const uint8_t> record, size_t& at, size_t count, NalUnits& units) {
  for (size_t i = 0; i < count; ++i) {
    if (at + 2 > record.size()) {
      return false;
    }
    const size_t length = (size_t{record[at]} << 8) | record[at + 1];
    at += 2;
    if (length == 0 || at + length > record.size()) {
      return false;
    }
    units.push_back(record.subspan(at, length));
    at += length;
  }
  return true;
}

// avcC: version 1, profile, compatibility, level, the length size, the SPS
// (their count in the low 5 bits), then the PPS (a count byte).
bool ReadAvcC(std::span<const uint8_t> record, NalUnits& units) {
  if (record.size() < 7 || record[0] != 1) {
    return false;
  }
  size_t at = 6;
  if (!ReadUnits(record, at, record[5] & 0x1FU, units) || at + 1 > record.size()) {
    return false;
  }
  const size_t pps = record[at++];
  return ReadUnits(record, at, pps, units);
}

// hvcC: 22 bytes of profile and format fields, the length size in byte 21,
// then arrays of NAL units of one type each.
bool ReadHvcC(std::span<const uint8_t> record, NalUnits& units) {
  constexpr size_t kArrays = 22;
  if (record.size() < kArrays + 1 || record[0] != 1) {
    return false;
  }
  size_t at = kArrays + 1;
  for (size_t array = 0; array < record[kArrays]; ++array) {
    if (at + 3 > record.size()) {
      return false;
    }
    const size_t count = (size_t{record[at + 1]} << 8) | record[at + 2];
    at += 3;
    if (!ReadUnits(record, at, count, units)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int NalLengthSize(CodecParameters cp) {
  if (!cp.ptr || cp.ptr->extradata == nullptr || cp.ptr->extradata_size <= 0 ||
      cp.ptr->extradata[0] != 1) {
    return 0;
  }
  const std::span<const uint8_t> record(cp.ptr->extradata,
                                        static_cast<size_t>(cp.ptr->extradata_size));
  switch (cp.ptr->codec_id) {
    case AV_CODEC_ID_H264:
      return record.size() >= 7 ? (record[4] & 3) + 1 : 0;
    case AV_CODEC_ID_HEVC:
      return record.size() >= 23 ? (record[21] & 3) + 1 : 0;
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
  NalUnits units;
  const bool read =
      cp.ptr->codec_id == AV_CODEC_ID_H264 ? ReadAvcC(record, units) : ReadHvcC(record, units);
  if (!read || lengthSize < 1 || lengthSize > 4) {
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
