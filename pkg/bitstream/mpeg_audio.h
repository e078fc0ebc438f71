// MPEG audio (layers I, II and III): the frame header.
#pragma once

#include <cstdint>
#include <span>

#include "bits.h"

namespace bitstream {

// Returns true when `data` begins with an MPEG audio frame header: the
// sync word, and no reserved version, layer, bit rate or sample rate.
[[nodiscard]] constexpr bool StartsWithMpegAudioHeader(std::span<const uint8_t> data) {
  if (data.size() < 4) {
    return false;
  }
  const auto header = static_cast<uint32_t>(ReadBigEndian(data, 0, 4));
  return (header & 0xFFE00000U) == 0xFFE00000U && ((header >> 19) & 3U) != 1U &&
         ((header >> 17) & 3U) != 0U && ((header >> 12) & 0xFU) != 0xFU &&
         ((header >> 10) & 3U) != 3U;
}

}  // namespace bitstream
