// AAC out of its LATM framing: LOAS frames written bit by bit here, read by
// the layer's unit, and the real DVB-style fixture unwrapped frame for
// frame as mkvmerge unwraps it.
#include "ffmpeg/latm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/packet.h"
#include "support.h"

namespace testing_support {
namespace {

// Writes bits from the most significant one down.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) {
        bytes_.push_back(0);
      }
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1U) << (7 - used_ % 8));
      ++used_;
    }
    return *this;
  }
  BitWriter& Bytes(const std::vector<uint8_t>& bytes) {
    for (const uint8_t b : bytes) {
      Put(b, 8);
    }
    return *this;
  }
  [[nodiscard]] size_t Bits() const { return used_; }
  [[nodiscard]] const std::vector<uint8_t>& Data() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

// AudioSpecificConfig of AAC LC at 48 kHz, mono: 2 bytes, 16 bits.
const std::vector<uint8_t> kLc48kMono = {0x11, 0x88};
// AAC LC at 44.1 kHz, stereo.
const std::vector<uint8_t> kLc44kStereo = {0x12, 0x10};

// The fields of one LOAS frame that the tests vary.
struct Frame {
  bool sameMux = false;  // useSameStreamMux: no StreamMuxConfig
  int version = 0;       // audioMuxVersion
  int subFrames = 0;     // numSubFrames
  int programs = 0;      // numProgram
  int frameLengthType = 0;
  std::vector<uint8_t> config = kLc48kMono;
  int configBits = 16;     // the fields of the config
  bool otherData = false;  // otherDataPresent, with 8 bits of it
  bool crc = false;        // crcCheckPresent
  std::vector<uint8_t> payload = {0xDE, 0xAD, 0xBE, 0xEF};
  int lengthDelta = 0;  // added to the LOAS length field
};

// Returns the LOAS frame, and where its payload begins in bits.
std::pair<std::vector<uint8_t>, size_t> Write(const Frame& f) {
  BitWriter e;  // the AudioMuxElement
  e.Put(f.sameMux ? 1 : 0, 1);
  if (!f.sameMux) {
    e.Put(static_cast<uint32_t>(f.version), 1);
    if (f.version == 1) {
      e.Put(0, 1);               // audioMuxVersionA
      e.Put(0, 2).Put(0xFF, 8);  // taraBufferFullness as a LatmValue
    }
    e.Put(1, 1);  // allStreamsSameTimeFraming
    e.Put(static_cast<uint32_t>(f.subFrames), 6);
    e.Put(static_cast<uint32_t>(f.programs), 4);
    e.Put(0, 3);  // numLayer
    if (f.version == 1) {
      e.Put(0, 2).Put(static_cast<uint32_t>(f.configBits), 8);  // ascLen
    }
    BitWriter config;
    config.Bytes(f.config);
    for (int i = 0; i < f.configBits; ++i) {
      e.Put((uint32_t{config.Data()[static_cast<size_t>(i / 8)]} >> (7 - i % 8)) & 1U, 1);
    }
    e.Put(static_cast<uint32_t>(f.frameLengthType), 3);
    e.Put(0xFF, 8);  // latmBufferFullness
    e.Put(f.otherData ? 1 : 0, 1);
    if (f.otherData) {
      e.Put(0, 1).Put(8, 8);  // otherDataLenEsc, otherDataLenTmp
    }
    e.Put(f.crc ? 1 : 0, 1);
    if (f.crc) {
      e.Put(0x5A, 8);
    }
  }
  size_t left = f.payload.size();
  while (left >= 255) {
    e.Put(255, 8);
    left -= 255;
  }
  e.Put(static_cast<uint32_t>(left), 8);
  const size_t payloadBit = 24 + e.Bits();
  e.Bytes(f.payload);
  BitWriter loas;
  loas.Put(0x2B7, 11).Put(static_cast<uint32_t>(static_cast<int>(e.Data().size()) + f.lengthDelta),
                          13);
  loas.Bytes(e.Data());
  return {loas.Data(), payloadBit};
}

TEST(Latm, ReadsTheFramesBroadcastersSend) {
  std::vector<uint8_t> long_payload(600);
  for (size_t i = 0; i < long_payload.size(); ++i) {
    long_payload[i] = static_cast<uint8_t>(i * 7);
  }
  const struct Case {
    const char* name;
    Frame frame;
    const ffmpeg::Sentinel* err;  // null: read
  } cases[] = {
      {"with its configuration", {}, nullptr},
      {"with the configuration before it", {.sameMux = true}, nullptr},
      {"of 600 bytes, in runs of 255", {.payload = long_payload}, nullptr},
      {"of version 1, the configuration's length stated", {.version = 1}, nullptr},
      {"with other data and a checksum", {.otherData = true, .crc = true}, nullptr},
      {"of two frames to an element", {.subFrames = 1}, &ffmpeg::ErrLatmUnsupported},
      {"of two programs", {.programs = 1}, &ffmpeg::ErrLatmUnsupported},
      {"of fixed frame lengths", {.frameLengthType = 1}, &ffmpeg::ErrLatmUnsupported},
      {"with a program config element", {.config = {0x11, 0x80}}, &ffmpeg::ErrLatmUnsupported},
      {"of a reserved object type", {.config = {0x01, 0x88}}, &ffmpeg::ErrLatmUnsupported},
      {"longer than its data", {.lengthDelta = 1}, &ffmpeg::ErrLatmDamaged},
      {"whose payload runs past its end", {.lengthDelta = -2}, &ffmpeg::ErrLatmDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [data, payloadBit] = Write(c.frame);
    const auto [payload, err] = ffmpeg::ReadLoasFrame(data);
    if (c.err != nullptr) {
      EXPECT_TRUE(err.Is(*c.err)) << err.Text();
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(payload.bitOffset, payloadBit);
    EXPECT_EQ(payload.bytes, c.frame.payload.size());
    if (c.frame.sameMux) {
      EXPECT_FALSE(payload.config.has_value());
    } else {
      EXPECT_EQ(payload.config, c.frame.config);
    }
  }
  // No sync word; nothing at all.
  EXPECT_TRUE(ffmpeg::ReadLoasFrame(std::vector<uint8_t>{0x47, 0x40, 0x11, 0x10})
                  .err.Is(ffmpeg::ErrLatmDamaged));
  EXPECT_TRUE(ffmpeg::ReadLoasFrame({}).err.Is(ffmpeg::ErrLatmDamaged));
}

TEST(Latm, ReadsWhatAConfigurationStates) {
  const struct Case {
    std::vector<uint8_t> config;
    std::optional<ffmpeg::AacConfig> want;
  } cases[] = {
      {kLc48kMono, ffmpeg::AacConfig{2, 48000, 1}},
      {kLc44kStereo, ffmpeg::AacConfig{2, 44100, 2}},
      // HE-AAC signalled explicitly: SBR (5) at 24 kHz, 48 kHz out, LC core.
      {{0x2B, 0x11, 0x88, 0x00}, ffmpeg::AacConfig{5, 24000, 2}},
      // A rate given outright (index 15): 0x00BB80 = 48000.
      {{0x17, 0x80, 0x5D, 0xC0, 0x08}, ffmpeg::AacConfig{2, 48000, 1}},
      {{0x11}, std::nullopt},  // cut short
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ffmpeg::AacConfig> got = ffmpeg::ReadAudioSpecificConfig(c.config);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->objectType, c.want->objectType);
      EXPECT_EQ(got->sampleRate, c.want->sampleRate);
      EXPECT_EQ(got->channels, c.want->channels);
    }
  }
}

// The DVB-style fixture unwraps into the very frames mkvmerge stores, under
// the configuration that probing found, and the output describes plain AAC.
TEST(Latm, UnwrapsTheFramesMkvmergeStores) {
  TempDir dir;
  const std::string reference = dir.Path("mkvmerge.mka");
  ASSERT_EQ(
      testing_support::Run({"mkvmerge", "-q", "-o", reference, "-D", Fixture("latm.ts")}).status,
      0);
  ffmpeg::FormatContext theirs = ffmpeg::AllocFormatContext();
  ASSERT_FALSE(theirs.OpenInput(reference));
  ASSERT_FALSE(theirs.FindStreamInfo());
  const std::vector<std::string> want = PayloadsOfStream(theirs, 0);

  ffmpeg::FormatContext ic = OpenFixture("latm.ts");
  const ffmpeg::Stream is = ic.Streams().at(1);
  auto [unwrapper, err] = ffmpeg::MakeLatmUnwrapper(*is.CodecParameters());
  ASSERT_FALSE(err) << err.Text();
  const ffmpeg::CodecParameters out = *unwrapper.OutputParameters();
  EXPECT_EQ(out.CodecName(), "aac");
  EXPECT_EQ(out.CodecTag(), 0u);
  EXPECT_EQ(out.SampleRate(), 48000);
  std::vector<std::string> got;
  for (ffmpeg::Packet& pkt : PacketsOfStream(ic, 1)) {
    const int64_t pts = pkt.Pts();
    ASSERT_FALSE(unwrapper.Unwrap(pkt));
    EXPECT_EQ(pkt.Pts(), pts);
    got.push_back(Payload(pkt));
  }
  EXPECT_EQ(got, want);

  // Not LATM; no packet with the configuration yet; another configuration.
  ffmpeg::FormatContext mp4 = OpenFixture("av.mp4");
  EXPECT_TRUE(ffmpeg::MakeLatmUnwrapper(*mp4.Streams().at(1).CodecParameters())
                  .err.Is(ffmpeg::ErrInvalidCodec));
  auto [fresh, freshErr] = ffmpeg::MakeLatmUnwrapper(*is.CodecParameters());
  ASSERT_FALSE(freshErr);
  const auto packetOf = [](const Frame& f) {
    const std::vector<uint8_t> data = Write(f).first;
    return PacketOf(std::string(data.begin(), data.end()));
  };
  ffmpeg::Packet early = packetOf({.sameMux = true});
  EXPECT_TRUE(fresh.Unwrap(early).Is(ffmpeg::ErrLatmNoConfig));
  ffmpeg::Packet other = packetOf({.config = kLc44kStereo});
  EXPECT_TRUE(fresh.Unwrap(other).Is(ffmpeg::ErrLatmConfigChanged));
  ffmpeg::Packet same = packetOf({});
  ASSERT_FALSE(fresh.Unwrap(same));
  EXPECT_EQ(Payload(same), "\xDE\xAD\xBE\xEF");
  ffmpeg::Packet next = packetOf({.sameMux = true});
  EXPECT_FALSE(fresh.Unwrap(next));
  EXPECT_TRUE(ffmpeg::LatmUnwrapper{}.Unwrap(next).Is(ffmpeg::ErrInvalidCodec));
}

}  // namespace
}  // namespace testing_support
