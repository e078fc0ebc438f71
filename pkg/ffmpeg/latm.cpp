#include "latm.h"

#include <cstring>
#include <utility>

#include "internal/bit_reader.h"
#include "packet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace ffmpeg {

namespace {

using internal::BitReader;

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

// Reads an AudioSpecificConfig up to its end, as far as the object types
// of the general audio coder go; ErrLatmUnsupported for others and for a
// program config element, ErrLatmDamaged for one cut short.
Result<AacConfig> ReadConfig(BitReader& bits) {
  AacConfig config;
  config.objectType = ReadObjectType(bits);
  config.sampleRate = ReadSampleRate(bits);
  const uint32_t channelConfig = bits.Read(4);
  if (bits.Overrun()) {
    return {config, ErrLatmDamaged};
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
      return {config, ErrLatmUnsupported};
  }
  if (channelConfig == 0 || channelConfig >= std::size(kChannels)) {
    return {config, ErrLatmUnsupported};  // a program config element, or reserved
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
    return {config, ErrLatmUnsupported};
  }
  if (bits.Overrun() || config.sampleRate <= 0) {
    return {config, ErrLatmDamaged};
  }
  return {config, Error()};
}

// Copies the bits [from, to) of `data` into whole bytes, the last padded
// with zeros.
std::vector<uint8_t> CopyBits(std::span<const uint8_t> data, size_t from, size_t to) {
  std::vector<uint8_t> out((to - from + 7) / 8, 0);
  BitReader bits(data);
  bits.Skip(from);
  for (size_t i = 0; from + i < to; ++i) {
    out[i / 8] |= static_cast<uint8_t>(bits.Read(1) << (7 - i % 8));
  }
  return out;
}

// Reads a StreamMuxConfig of the layout that is unwrapped, and returns the
// AudioSpecificConfig it carries.
Result<std::vector<uint8_t>> ReadStreamMuxConfig(std::span<const uint8_t> data, BitReader& bits) {
  const bool version = bits.Read(1) != 0;
  if (version && bits.Read(1) != 0) {  // audioMuxVersionA
    return {{}, ErrLatmUnsupported};
  }
  if (version) {
    ReadLatmValue(bits);  // taraBufferFullness
  }
  bits.Read(1);  // allStreamsSameTimeFraming: one stream either way
  const uint32_t subFrames = bits.Read(6);
  const uint32_t programs = bits.Read(4);
  const uint32_t layers = bits.Read(3);
  if (subFrames != 0 || programs != 0 || layers != 0) {
    return {{}, ErrLatmUnsupported};
  }
  const size_t lengthGiven = version ? ReadLatmValue(bits) : 0;
  const size_t configStart = bits.Position();
  if (const Error err = ReadConfig(bits).err) {
    return {{}, err};
  }
  // The configuration is compared by the fields read; a stated length may
  // cover more (an SBR extension signalled backwards-compatibly).
  const size_t configEnd = bits.Position();
  if (version) {
    if (lengthGiven < configEnd - configStart) {
      return {{}, ErrLatmDamaged};
    }
    bits.Skip(configStart + lengthGiven - configEnd);
  }
  if (bits.Read(3) != 0) {  // frameLengthType: only lengths stated per frame
    return {{}, ErrLatmUnsupported};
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
    return {{}, ErrLatmDamaged};
  }
  return {CopyBits(data, configStart, configEnd), Error()};
}

constexpr FFmpegError kOutOfMemory{AVERROR(ENOMEM), "out of memory", "MakeLatmUnwrapper"};

}  // namespace

Result<LatmPayload> ReadLoasFrame(std::span<const uint8_t> data) {
  constexpr uint32_t kSync = 0x2B7;
  constexpr size_t kHeaderBytes = 3;
  LatmPayload payload;
  BitReader bits(data);
  if (data.size() < kHeaderBytes || bits.Read(11) != kSync) {
    return {payload, ErrLatmDamaged};
  }
  const size_t length = bits.Read(13);
  if (kHeaderBytes + length > data.size()) {
    return {payload, ErrLatmDamaged};
  }
  const std::span<const uint8_t> frame = data.first(kHeaderBytes + length);
  BitReader element(frame);
  element.Skip(kHeaderBytes * 8);
  if (element.Read(1) == 0) {  // useSameStreamMux
    auto [config, err] = ReadStreamMuxConfig(frame, element);
    if (err) {
      return {payload, err};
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
    return {payload, ErrLatmDamaged};
  }
  return {std::move(payload), Error()};
}

std::optional<AacConfig> ReadAudioSpecificConfig(std::span<const uint8_t> config) {
  BitReader bits(config);
  const auto [read, err] = ReadConfig(bits);
  if (err) {
    return std::nullopt;
  }
  return read;
}

void LatmUnwrapper::ParametersDeleter::operator()(AVCodecParameters* ptr) const {
  avcodec_parameters_free(&ptr);
}

std::optional<CodecParameters> LatmUnwrapper::OutputParameters() const {
  if (!output_) {
    return std::nullopt;
  }
  return CodecParameters{output_.get()};
}

Result<LatmUnwrapper> MakeLatmUnwrapper(CodecParameters cp) {
  LatmUnwrapper unwrapper;
  if (!cp.ptr || cp.ptr->codec_id != AV_CODEC_ID_AAC_LATM || cp.ptr->extradata == nullptr ||
      cp.ptr->extradata_size <= 0) {
    return {std::move(unwrapper), ErrInvalidCodec};
  }
  const std::span<const uint8_t> extradata(cp.ptr->extradata,
                                           static_cast<size_t>(cp.ptr->extradata_size));
  BitReader bits(extradata);
  const auto [config, err] = ReadConfig(bits);
  if (err) {
    return {std::move(unwrapper), err.Is(ErrLatmUnsupported) ? err : Error(ErrInvalidCodec)};
  }
  // The decoder reports the rate and channels it puts out: twice the core's
  // rate with SBR, stereo from mono with PS.
  const int rate = cp.SampleRate();
  const int channels = cp.Channels();
  if ((rate != config.sampleRate && rate != 2 * config.sampleRate) ||
      (channels != config.channels && !(config.channels == 1 && channels == 2))) {
    return {std::move(unwrapper), ErrInvalidCodec};
  }
  unwrapper.config_ = CopyBits(extradata, 0, bits.Position());
  AVCodecParameters* par = avcodec_parameters_alloc();
  unwrapper.output_.reset(par);
  if (par == nullptr || avcodec_parameters_copy(par, cp.ptr) < 0) {
    unwrapper.output_.reset();
    return {std::move(unwrapper), kOutOfMemory};
  }
  av_freep(&par->extradata);
  par->extradata =
      static_cast<uint8_t*>(av_mallocz(unwrapper.config_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) {
    unwrapper.output_.reset();
    return {std::move(unwrapper), kOutOfMemory};
  }
  std::memcpy(par->extradata, unwrapper.config_.data(), unwrapper.config_.size());
  par->extradata_size = static_cast<int>(unwrapper.config_.size());
  par->codec_id = AV_CODEC_ID_AAC;
  par->codec_tag = 0;
  return {std::move(unwrapper), Error()};
}

Error LatmUnwrapper::Unwrap(Packet& pkt) {
  if (!output_) {
    return ErrInvalidCodec;
  }
  AVPacket* avpkt = pkt.CPtr();
  if (avpkt == nullptr) {
    return ErrLatmDamaged;
  }
  auto [payload, err] = ReadLoasFrame(pkt.Data());
  if (err) {
    return err;
  }
  if (payload.config) {
    if (*payload.config != config_) {
      return ErrLatmConfigChanged;
    }
    configSeen_ = true;
  } else if (!configSeen_) {
    return ErrLatmNoConfig;
  }
  if (const int ret = av_packet_make_writable(avpkt); ret < 0) {
    return FFmpegError{ret, "failed to make packet writable", "Unwrap"};
  }
  // Each byte written is taken from bytes at or after it: the payload starts
  // past the LOAS header.
  uint8_t* data = avpkt->data;
  const size_t shift = payload.bitOffset % 8;
  const size_t first = payload.bitOffset / 8;
  for (size_t i = 0; i < payload.bytes; ++i) {
    const unsigned high = static_cast<unsigned>(data[first + i]) << shift;
    const unsigned low =
        shift == 0 ? 0U : static_cast<unsigned>(data[first + i + 1]) >> (8 - shift);
    data[i] = static_cast<uint8_t>(high | low);
  }
  av_shrink_packet(avpkt, static_cast<int>(payload.bytes));
  return Error();
}

}  // namespace ffmpeg
