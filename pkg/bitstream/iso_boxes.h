// The boxes of ISO base media (MP4) and QuickTime files, and the sample
// description a track's box tree ends in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "status.h"

namespace bitstream {

// Returns a box type from its four characters, the first most significant.
[[nodiscard]] constexpr uint32_t FourCc(const char (&name)[5]) {
  return (uint32_t{static_cast<uint8_t>(name[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(name[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(name[2])} << 8) | uint32_t{static_cast<uint8_t>(name[3])};
}

struct IsoBox {
  uint32_t type = 0;
  std::span<const uint8_t> body;  // what follows the box's header
  size_t bytes = 0;               // the whole box's, header included
};
// Reads the box at the start of `data`: a 32-bit size and the type, then a
// 64-bit size where the first is 1; a size of 0 runs to the end of `data`.
// Truncated when the header or the box runs past `data`; Malformed for a
// size smaller than the header.
[[nodiscard]] Parsed<IsoBox> ReadIsoBox(std::span<const uint8_t> data);

// Returns the first box whose types, from a box of `data` down through the
// boxes inside it, are `path` ({"moov", "trak", ...}). A box that runs past
// the one around it, or is smaller than its header, ends the reading of
// that one. Malformed when no box lies along the path; when none was found
// and a box on the way was cut short, that box's status (Truncated).
[[nodiscard]] Parsed<IsoBox> FindIsoBox(std::span<const uint8_t> data,
                                        std::span<const uint32_t> path);

// Returns the format (the FourCC of the codec, "avc1", "raw ") of the first
// entry of a sample description box ("stsd"), from the box's body: version
// and flags, the entry count, then entries of a size and a format each.
// Truncated when the body ends before the format; Malformed for no entries.
[[nodiscard]] Parsed<uint32_t> ReadFirstSampleFormat(std::span<const uint8_t> stsdBody);

}  // namespace bitstream
