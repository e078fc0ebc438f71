#include "nal.h"

#include <utility>

#include "bits.h"

namespace bitstream {

namespace {

using NalUnits = std::vector<std::span<const uint8_t>>;

// Reads `count` NAL units, each after a 2-byte length, from `at` on.
bool ReadUnits(std::span<const uint8_t> record, size_t& at, size_t count, NalUnits& units) {
  for (size_t i = 0; i < count; ++i) {
    if (at + 2 > record.size()) {
      return false;
    }
    const auto length = static_cast<size_t>(ReadBigEndian(record, at, 2));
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
    const auto count = static_cast<size_t>(ReadBigEndian(record, at + 1, 2));
    at += 3;
    if (!ReadUnits(record, at, count, units)) {
      return false;
    }
  }
  return true;
}

// Skips a scaling list of `size` entries (delta_scale, se(v)).
void SkipScalingList(BitReader& sps, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && !sps.Overrun(); ++j) {
    if (next != 0) {
      // delta_scale lies in [-128, 127]; a damaged set may say anything.
      next = static_cast<int>(((int64_t{last} + sps.Se()) % 256 + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
}

}  // namespace

int NalLengthSizeOf(NalCodec codec, std::span<const uint8_t> record) {
  if (record.empty() || record[0] != 1) {
    return 0;
  }
  switch (codec) {
    case NalCodec::kH264:
      return record.size() >= 7 ? (record[4] & 3) + 1 : 0;
    case NalCodec::kHevc:
      return record.size() >= 23 ? (record[21] & 3) + 1 : 0;
  }
  return 0;
}

Parsed<NalUnits> RecordNalUnits(NalCodec codec, std::span<const uint8_t> record) {
  NalUnits units;
  const bool read = codec == NalCodec::kH264 ? ReadAvcC(record, units) : ReadHvcC(record, units);
  if (!read) {
    return {NalUnits(), Status::Malformed()};
  }
  return {std::move(units), Status::Ok()};
}

size_t AfterStartCode(std::span<const uint8_t> data, size_t from) {
  const size_t size = data.size();
  for (size_t i = from; i + 2 < size; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no start code ends at i + 1 or i + 2 either
    } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return i + 3;
    }
  }
  return size;
}

FirstSlice FindFirstSlice(NalCodec codec, int lengthSize, std::span<const uint8_t> data) {
  const size_t size = data.size();
  size_t pos = 0;
  while (pos < size) {
    size_t nal = 0;
    if (lengthSize > 0) {
      if (size - pos <= static_cast<size_t>(lengthSize)) {
        return {};
      }
      const auto length =
          static_cast<size_t>(ReadBigEndian(data, pos, static_cast<size_t>(lengthSize)));
      nal = pos + static_cast<size_t>(lengthSize);
      pos = length > size - nal ? size : nal + length;
    } else {
      nal = AfterStartCode(data, pos);
      pos = nal;
    }
    if (nal >= size) {
      return {};
    }
    if (codec == NalCodec::kH264) {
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

std::vector<uint8_t> Unescaped(std::span<const uint8_t> nal) {
  std::vector<uint8_t> bytes;
  bytes.reserve(nal.size());
  for (size_t i = 0; i < nal.size(); ++i) {
    if (i < 2 || nal[i] != 3 || nal[i - 1] != 0 || nal[i - 2] != 0) {
      bytes.push_back(nal[i]);
    }
  }
  return bytes;
}

Parsed<H264Sps> ReadAvcCSps(std::span<const uint8_t> avcc) {
  H264Sps out;
  if (avcc.size() < 8 || avcc[0] != 1 || (avcc[5] & 0x1F) == 0) {
    return {out, Status::Malformed()};
  }
  const auto length = static_cast<size_t>(ReadBigEndian(avcc, 6, 2));
  if (8 + length > avcc.size() || length < 4) {
    return {out, Status::Malformed()};
  }
  const std::vector<uint8_t> rbsp = Unescaped(avcc.subspan(8, length));
  BitReader sps(rbsp);
  sps.Read(8);  // NAL unit header
  out.profile = static_cast<int>(sps.Read(8));
  sps.Read(16);  // constraint flags, level
  sps.Ue();      // seq_parameter_set_id
  switch (out.profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:  // NOLINT
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      const uint32_t chroma = sps.Ue();
      if (chroma == 3) {
        sps.Read(1);  // separate_colour_plane_flag
      }
      sps.Ue();                // bit_depth_luma_minus8
      sps.Ue();                // bit_depth_chroma_minus8
      sps.Read(1);             // qpprime_y_zero_transform_bypass_flag
      if (sps.Read(1) != 0) {  // seq_scaling_matrix_present_flag
        for (int list = 0; list < (chroma == 3 ? 12 : 8) && !sps.Overrun(); ++list) {
          if (sps.Read(1) != 0) {
            SkipScalingList(sps, list < 6 ? 16 : 64);
          }
        }
      }
      break;
    }
    default:
      break;
  }
  sps.Ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = sps.Ue();
  if (pocType == 0) {
    sps.Ue();
  } else if (pocType == 1) {
    sps.Read(1);
    sps.Se();
    sps.Se();
    const uint32_t cycle = sps.Ue();
    for (uint32_t i = 0; i < cycle && i < 256 && !sps.Overrun(); ++i) {
      sps.Se();
    }
  }
  sps.Ue();     // max_num_ref_frames
  sps.Read(1);  // gaps_in_frame_num_value_allowed_flag
  sps.Ue();     // pic_width_in_mbs_minus1
  sps.Ue();     // pic_height_in_map_units_minus1
  out.framesOnly = sps.Read(1) != 0;
  if (sps.Overrun()) {
    return {out, Status::Truncated()};
  }
  return {out, Status::Ok()};
}

}  // namespace bitstream
