// MPEG audio (layers I, II and III): the frame header.
#pragma once

#include <array>
#include <cstddef>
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

// Returns the layer (1 to 3) of the MPEG audio frame whose header begins
// `data`; 0 when it begins with no header.
[[nodiscard]] constexpr int MpegAudioLayer(std::span<const uint8_t> data) {
  if (!StartsWithMpegAudioHeader(data)) {
    return 0;
  }
  return 4 - static_cast<int>((ReadBigEndian(data, 0, 4) >> 17) & 3U);
}

// Returns the length in bytes of the MPEG audio frame whose header begins
// `data`, from the header's own version, layer, bit rate, sample rate and
// padding (whatever codec a container names the stream as: MP4 names
// layers I to III alike); 0 when `data` begins with no header, and for a
// free-format frame, whose header states no bit rate.
[[nodiscard]] constexpr size_t MpegAudioFrameBytes(std::span<const uint8_t> data) {
  if (!StartsWithMpegAudioHeader(data)) {
    return 0;
  }
  const auto header = static_cast<uint32_t>(ReadBigEndian(data, 0, 4));
  const uint32_t version = (header >> 19) & 3U;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const auto layer = static_cast<uint32_t>(MpegAudioLayer(data));
  const uint32_t rateIndex = (header >> 12) & 0xFU;
  const uint32_t padding = (header >> 9) & 1U;
  // kbit/s by bit rate index, for MPEG-1 layers I, II, III, then MPEG-2
  // and 2.5 layer I, and layers II and III.
  constexpr std::array<std::array<uint16_t, 15>, 5> kBitRates = {{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  }};
  const size_t table = version == 3 ? layer - 1 : (layer == 1 ? 3 : 4);
  const uint32_t bitRate = 1000U * kBitRates[table][rateIndex];
  if (bitRate == 0) {
    return 0;
  }
  constexpr std::array<uint32_t, 3> kSampleRates = {44100, 48000, 32000};
  const uint32_t sampleRate =
      kSampleRates[(header >> 10) & 3U] >> (version == 3 ? 0 : (version == 2 ? 1 : 2));
  if (layer == 1) {
    return (12 * bitRate / sampleRate + padding) * 4;
  }
  // Layer III of MPEG-2 and 2.5 holds half the samples of MPEG-1's.
  const uint32_t perFrame = layer == 3 && version != 3 ? 72 : 144;
  return perFrame * bitRate / sampleRate + padding;
}

}  // namespace bitstream
