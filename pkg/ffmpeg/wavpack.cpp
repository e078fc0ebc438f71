// The channel count of a WavPack file, from its first block as the encoder
// wrote it.
//
// The library's WavPack reader builds the stream's channel layout from the
// channel mask of the first block's channel information alone. A file whose
// mask names fewer speakers than it has channels (four channels, one
// speaker assigned) is then declared with the mask's count: the Matroska
// writer stores "Channels: 1" for four, and GStreamer plays nothing of it.
// The block's channel information states the count itself, which is what
// mkvmerge stores.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "internal/internal.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace ffmpeg::internal {

namespace {

constexpr int kHeaderSize = 32;
constexpr uint32_t kInitialBlock = 0x800;
constexpr uint32_t kFinalBlock = 0x1000;
constexpr int kChannelInfo = 0x0d;
// A first block larger than this is no WavPack block a file begins with.
constexpr uint32_t kMaxBlockSize = 1 << 20;

uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8) | p[i];
  }
  return value;
}

}  // namespace

int WavPackChannels(const uint8_t* block, size_t size) {
  if (size < kHeaderSize || std::memcmp(block, "wvpk", 4) != 0) {
    return 0;
  }
  const uint32_t flags = Le(block + 24, 4);
  // Mono and stereo files have one block per frame, both initial and final,
  // and their flags say the count.
  if ((flags & kInitialBlock) == 0 || (flags & kFinalBlock) != 0) {
    return 0;
  }
  const size_t end = std::min<size_t>(size, 8 + static_cast<size_t>(Le(block + 4, 4)));
  size_t at = kHeaderSize;
  while (at + 2 <= end) {
    const int id = block[at];
    const bool large = (id & 0x80) != 0;
    const size_t header = large ? 4 : 2;
    if (at + header > end) {
      return 0;
    }
    const size_t padded = 2 * static_cast<size_t>(large ? Le(block + at + 1, 3) : block[at + 1]);
    const size_t length = (id & 0x40) != 0 && padded > 0 ? padded - 1 : padded;
    const uint8_t* data = block + at + header;
    if ((id & 0x3f) == kChannelInfo) {
      if (length < 2 || at + header + length > end) {
        return 0;
      }
      // Up to 255 channels in one byte and a mask of up to four; past that,
      // twelve bits, less one, around a reserved byte.
      if (length >= 6 && length <= 7) {
        return (data[0] | ((data[2] & 0x0f) << 8)) + 1;
      }
      return data[0];
    }
    at += header + padded;
  }
  return 0;
}

int WavPackChannelsOf(const char* url) {
  AVIOContext* pb = nullptr;
  if (url == nullptr || avio_open(&pb, url, AVIO_FLAG_READ) < 0) {
    return 0;
  }
  uint8_t header[kHeaderSize];
  int channels = 0;
  if (avio_read(pb, header, kHeaderSize) == kHeaderSize) {
    const uint32_t blockSize = 8 + Le(header + 4, 4);
    if (blockSize >= kHeaderSize && blockSize <= kMaxBlockSize) {
      std::string block(blockSize, '\0');
      auto* bytes = reinterpret_cast<uint8_t*>(block.data());
      std::copy(header, header + kHeaderSize, bytes);
      const int rest = static_cast<int>(blockSize) - kHeaderSize;
      if (avio_read(pb, bytes + kHeaderSize, rest) == rest) {
        channels = WavPackChannels(bytes, blockSize);
      }
    }
  }
  avio_closep(&pb);
  return channels;
}

}  // namespace ffmpeg::internal
