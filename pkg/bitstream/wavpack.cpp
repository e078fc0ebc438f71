#include "wavpack.h"

#include <algorithm>

namespace bitstream {

namespace {

constexpr uint32_t kInitialBlock = 0x800;
constexpr uint32_t kFinalBlock = 0x1000;
constexpr int kChannelInfo = 0x0d;
// A first block larger than this is no WavPack block a file begins with.
constexpr size_t kMaxBlockBytes = size_t{1} << 20;

// Reads the little-endian number of `bytes` bytes at `at`; the caller has
// checked that they are there.
uint32_t ReadLittleEndian(std::span<const uint8_t> data, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = bytes; i > 0; --i) {
    value = (value << 8) | data[at + i - 1];
  }
  return value;
}

bool IsBlock(std::span<const uint8_t> data) {
  return data.size() >= kWavPackHeaderBytes && data[0] == 'w' && data[1] == 'v' && data[2] == 'p' &&
         data[3] == 'k';
}

}  // namespace

Parsed<size_t> ReadWavPackBlockBytes(std::span<const uint8_t> header) {
  if (header.size() < kWavPackHeaderBytes) {
    return {0, Status::Truncated()};
  }
  if (!IsBlock(header)) {
    return {0, Status::Malformed()};
  }
  // The size field counts the bytes after itself.
  const size_t bytes = 8 + size_t{ReadLittleEndian(header, 4, 4)};
  if (bytes < kWavPackHeaderBytes || bytes > kMaxBlockBytes) {
    return {0, Status::Malformed()};
  }
  return {bytes, Status::Ok()};
}

Parsed<int> ReadWavPackChannels(std::span<const uint8_t> block) {
  if (!IsBlock(block)) {
    return {0, block.size() < kWavPackHeaderBytes ? Status::Truncated() : Status::Malformed()};
  }
  const uint32_t flags = ReadLittleEndian(block, 24, 4);
  if ((flags & kInitialBlock) == 0 || (flags & kFinalBlock) != 0) {
    return {0, Status::Unsupported()};
  }
  const size_t end = std::min(block.size(), 8 + size_t{ReadLittleEndian(block, 4, 4)});
  size_t at = kWavPackHeaderBytes;
  // Sub-blocks: an id byte (0x80: a 3-byte size follows, 0x40: the data is
  // one byte shorter than its padded size), a size in 16-bit words, data.
  while (at + 2 <= end) {
    const int id = block[at];
    const bool large = (id & 0x80) != 0;
    const size_t header = large ? 4 : 2;
    if (at + header > end) {
      return {0, Status::Truncated()};
    }
    const size_t padded = 2 * size_t{large ? ReadLittleEndian(block, at + 1, 3) : block[at + 1]};
    const size_t length = (id & 0x40) != 0 && padded > 0 ? padded - 1 : padded;
    if ((id & 0x3f) == kChannelInfo) {
      if (length < 2) {
        return {0, Status::Malformed()};
      }
      if (at + header + length > end) {
        return {0, Status::Truncated()};
      }
      const std::span<const uint8_t> data = block.subspan(at + header, length);
      // Up to 255 channels in one byte and a mask of up to four; past that,
      // twelve bits, less one, around a reserved byte.
      if (length >= 6 && length <= 7) {
        return {(data[0] | ((data[2] & 0x0f) << 8)) + 1, Status::Ok()};
      }
      return {data[0], Status::Ok()};
    }
    at += header + padded;
  }
  return {0, Status::Malformed()};
}

}  // namespace bitstream
