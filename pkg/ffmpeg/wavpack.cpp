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
#include <cstdint>
#include <vector>

#include "bitstream/wavpack.h"
#include "internal/internal.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace ffmpeg::internal {

int WavPackChannelsOf(const char* url) {
  AVIOContext* pb = nullptr;
  if (url == nullptr || avio_open(&pb, url, AVIO_FLAG_READ) < 0) {
    return 0;
  }
  std::vector<uint8_t> block(bitstream::kWavPackHeaderBytes);
  int channels = 0;
  if (avio_read(pb, block.data(), static_cast<int>(block.size())) ==
      static_cast<int>(block.size())) {
    const auto [blockBytes, status] = bitstream::ReadWavPackBlockBytes(block);
    if (status.ok()) {
      block.resize(blockBytes);
      const int rest = static_cast<int>(blockBytes - bitstream::kWavPackHeaderBytes);
      if (avio_read(pb, block.data() + bitstream::kWavPackHeaderBytes, rest) == rest) {
        const auto [count, countStatus] = bitstream::ReadWavPackChannels(block);
        channels = countStatus.ok() ? count : 0;
      }
    }
  }
  avio_closep(&pb);
  return channels;
}

}  // namespace ffmpeg::internal
