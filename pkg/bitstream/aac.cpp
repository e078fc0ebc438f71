#include "aac.h"

#include <iterator>
#include <utility>

#include "bits.h"

namespace bitstream {

namespace {

// LatmGetValue: a count of bytes, then that many bytes plus one.
uint32_t ReadLatmValue(BitReader& bits) {
  const uint32_t bytes = bits.Read(2);
  uint32_t value = 0;
  for (uint32_t i = 0; i <= bytes; ++i) {
    value = (value << 8) | bits.Read(8);
  }
  return value;
}

constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kChannels[] = {0, 1, 2, 3, 4, 5, 6, 8};

int ReadObjectType(BitReader& bits) {
  const int type = static_cast<int>(bits.Read(5));
  return type == 31 ? 32 + static_cast<int>(bits.Read(6)) : type;
}

// Returns the sample rate of a sampling frequency index and the explicit
// rate that index 15 escapes to; 0 for the reserved indexes.
int ReadSampleRate(BitReader& bits) {
  const uint32_t index = bits.Read(4);
  if (index == 15) {
    return static_cast<int>(bits.Read(24));
  }
  return index < std::size(kSampleRates) ? kSampleRates[index] : 0;
}

// Reads an AudioSpecificConfig from the reader's position to its end.
Parsed<AacConfig> ReadConfig(BitReader& bits) {
  const size_t start = bits.Position();
  AacConfig config;
  config.objectType = ReadObjectType(bits);
  config.sampleRate = ReadSampleRate(bits);
  const uint32_t channelConfig = bits.Read(4);
  if (bits.Overrun()) {
    return {config, Status::Truncated()};
  }
  int coreType = config.objectType;
  if (coreType == 5 || coreType == 29) {  // SBR, PS: the extension's rate, the core's type
    ReadSampleRate(bits);
    coreType = ReadObjectType(bits);
  }
  switch (coreType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:  // NOLINT
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
      break;
    default:
      return {config, Status::Unsupported()};
  }
  if (channelConfig == 0 || channelConfig >= std::size(kChannels)) {
    return {config, Status::Unsupported()};  // a program config element, or reserved
  }
  config.channels = kChannels[channelConfig];
  // GASpecificConfig
  bits.Read(1);             // frameLengthFlag
  if (bits.Read(1) != 0) {  // dependsOnCoreCoder
    bits.Read(14);
  }
  const bool extension = bits.Read(1) != 0;
  if (coreType == 6 || coreType == 20) {
    bits.Read(3);  // layerNr
  }
  if (extension) {
    if (coreType == 22) {
      bits.Read(5 + 11);  // numOfSubFrame, layer_length
    }
    if (coreType == 17 || coreType == 19 || coreType == 20 || coreType == 23) {
      bits.Read(3);  // the resilience flags
    }
    bits.Read(1);  // extensionFlag3
  }
  if (coreType >= 17 && coreType <= 27 && bits.Read(2) >= 2) {  // epConfig
    return {config, Status::Unsupported()};
  }
  if (bits.Overrun()) {
    return {config, Status::Truncated()};
  }
  if (config.sampleRate <= 0) {
    return {config, Status::Malformed()};
  }
  config.bitLength = bits.Position() - start;
  return {config, Status::Ok()};
}

// Reads a StreamMuxConfig of the layout that is unwrapped, and returns the
// AudioSpecificConfig it carries.
Parsed<std::vector<uint8_t>> ReadStreamMuxConfig(std::span<const uint8_t> data, BitReader& bits) {
  const bool version = bits.Read(1) != 0;
  if (version && bits.Read(1) != 0) {  // audioMuxVersionA
    return {{}, Status::Unsupported()};
  }
  if (version) {
    ReadLatmValue(bits);  // taraBufferFullness
  }
  bits.Read(1);  // allStreamsSameTimeFraming: one stream either way
  const uint32_t subFrames = bits.Read(6);
  const uint32_t programs = bits.Read(4);
  const uint32_t layers = bits.Read(3);
  if (subFrames != 0 || programs != 0 || layers != 0) {
    return {{}, Status::Unsupported()};
  }
  const size_t lengthGiven = version ? ReadLatmValue(bits) : 0;
  const size_t configStart = bits.Position();
  if (const Status status = ReadConfig(bits).status; !status.ok()) {
    return {{}, status};
  }
  // The configuration is compared by the fields read; a stated length may
  // cover more (an SBR extension signalled backwards-compatibly).
  const size_t configEnd = bits.Position();
  if (version) {
    if (lengthGiven < configEnd - configStart) {
      return {{}, Status::Malformed()};
    }
    bits.Skip(configStart + lengthGiven - configEnd);
  }
  if (bits.Read(3) != 0) {  // frameLengthType: only lengths stated per frame
    return {{}, Status::Unsupported()};
  }
  bits.Read(8);             // latmBufferFullness
  if (bits.Read(1) != 0) {  // otherDataPresent
    if (version) {
      ReadLatmValue(bits);
    } else {
      while (bits.Read(1) != 0 && !bits.Overrun()) {  // otherDataLenEsc
        bits.Read(8);
      }
      bits.Read(8);
    }
  }
  if (bits.Read(1) != 0) {  // crcCheckPresent
    bits.Read(8);
  }
  if (bits.Overrun()) {
    return {{}, Status::Truncated()};
  }
  return {CopyBits(data, configStart, configEnd), Status::Ok()};
}

}  // namespace

Parsed<AacConfig> ReadAudioSpecificConfig(std::span<const uint8_t> config) {
  BitReader bits(config);
  return ReadConfig(bits);
}

Parsed<LatmPayload> ReadLoasFrame(std::span<const uint8_t> data) {
  constexpr uint32_t kSync = 0x2B7;
  constexpr size_t kHeaderBytes = 3;
  LatmPayload payload;
  if (data.size() < kHeaderBytes) {
    return {std::move(payload), Status::Truncated()};
  }
  BitReader bits(data);
  if (bits.Read(11) != kSync) {
    return {std::move(payload), Status::Malformed()};
  }
  const size_t length = bits.Read(13);
  if (kHeaderBytes + length > data.size()) {
    return {std::move(payload), Status::Truncated()};
  }
  const std::span<const uint8_t> frame = data.first(kHeaderBytes + length);
  BitReader element(frame);
  element.Skip(kHeaderBytes * 8);
  if (element.Read(1) == 0) {  // useSameStreamMux
    auto [config, status] = ReadStreamMuxConfig(frame, element);
    if (!status.ok()) {
      return {std::move(payload), status};
    }
    payload.config = std::move(config);
  }
  // PayloadLengthInfo: bytes in runs of 255.
  size_t bytes = 0;
  for (uint32_t run = 255; run == 255 && !element.Overrun();) {
    run = element.Read(8);
    bytes += run;
  }
  payload.bitOffset = element.Position();
  payload.bytes = bytes;
  if (element.Overrun() || payload.bitOffset + bytes * 8 > frame.size() * 8) {
    return {std::move(payload), Status::Truncated()};
  }
  return {std::move(payload), Status::Ok()};
}

Parsed<AdtsHeader> ReadAdtsHeader(std::span<const uint8_t> data) {
  constexpr size_t kHeaderBytes = 7;
  AdtsHeader header;
  if (data.size() < 2) {
    return {header, Status::Truncated()};
  }
  if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) {
    return {header, Status::Malformed()};
  }
  if (data.size() < kHeaderBytes) {
    return {header, Status::Truncated()};
  }
  header.sampleRateIndex = (data[2] >> 2) & 0xF;
  header.frameBytes =
      ((size_t{data[3]} & 3U) << 11) | (size_t{data[4]} << 3) | (size_t{data[5]} >> 5);
  header.headerBytes = (data[1] & 1U) != 0 ? kHeaderBytes : kHeaderBytes + 2;
  if (header.sampleRateIndex >= 13 || header.frameBytes <= header.headerBytes) {
    return {header, Status::Malformed()};
  }
  return {header, Status::Ok()};
}

}  // namespace bitstream
