// H.264 and HEVC: the decoder configuration records (avcC, hvcC), NAL
// units, and the fields of H.264's sequence parameter set that are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "status.h"

namespace bitstream {

enum class NalCodec : uint8_t { kH264, kHevc };

// Returns the size of the length before each NAL unit that a decoder
// configuration record states, 1 to 4 (3 is no size the formats allow, and
// comes back as stated). 0 for data that is no record (a stream of start
// codes has none) or one cut before the field.
[[nodiscard]] int NalLengthSizeOf(NalCodec codec, std::span<const uint8_t> record);

// Returns true when `extradata` is a decoder configuration record (avcC,
// hvcC), whose NAL units are length-prefixed: its first byte is the
// record's version, 1, and it holds at least the 7 bytes of the smallest.
// Start codes come with extradata that begins with one, or with none.
[[nodiscard]] constexpr bool IsConfigurationRecord(std::span<const uint8_t> extradata) {
  return extradata.size() >= 7 && extradata[0] == 1;
}

// Returns the parameter sets of a record (H.264's SPS and PPS; HEVC's
// arrays of VPS, SPS, PPS and SEI), as views into it. Malformed for a
// record that is none or runs past its end.
[[nodiscard]] Parsed<std::vector<std::span<const uint8_t>>> RecordNalUnits(
    NalCodec codec, std::span<const uint8_t> record);

// Returns the position after the next start code (00 00 01) at or after
// `from`, or the data's size when there is none.
[[nodiscard]] size_t AfterStartCode(std::span<const uint8_t> data, size_t from);

// Returns true when `data` begins with a start code (00 00 01) and the byte
// of its code, as MPEG video and NAL units in start-code syntax do.
[[nodiscard]] constexpr bool BeginsWithStartCode(std::span<const uint8_t> data) {
  return data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1;
}

// The first picture slice of an H.264 or HEVC access unit, as the NAL unit
// headers tell: where its NAL unit begins (after the start code or length),
// and whether the order counts start anew with it: an IDR picture (H.264
// NAL type 5, HEVC 19 and 20) or an HEVC BLA picture (16 to 18).
struct FirstSlice {
  size_t at = SIZE_MAX;  // SIZE_MAX: the data holds no slice
  bool restartsOrder = false;
};
// Finds the first slice of an access unit whose NAL units follow lengths
// of `lengthSize` bytes, or start codes when it is 0.
[[nodiscard]] FirstSlice FindFirstSlice(NalCodec codec, int lengthSize,
                                        std::span<const uint8_t> data);

// Returns a NAL unit's payload without its emulation prevention bytes (the
// 3 of each 00 00 03).
[[nodiscard]] std::vector<uint8_t> Unescaped(std::span<const uint8_t> nal);

// What an H.264 sequence parameter set says, as far as it is read.
struct H264Sps {
  int profile = 0;
  // frame_mbs_only_flag: every picture is a frame, never a field.
  bool framesOnly = false;
};
// Reads the first sequence parameter set of an avcC record. Malformed for
// a record without one; Truncated when the set ends before the fields.
[[nodiscard]] Parsed<H264Sps> ReadAvcCSps(std::span<const uint8_t> avcc);

}  // namespace bitstream
