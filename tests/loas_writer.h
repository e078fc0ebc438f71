// Writes LOAS frames (AAC in LATM framing) bit by bit, with the fields the
// tests vary, for the byte readers' tables and the layer's unwrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace testing_support {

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
inline const std::vector<uint8_t> kLc48kMono = {0x11, 0x88};
// AAC LC at 44.1 kHz, stereo.
inline const std::vector<uint8_t> kLc44kStereo = {0x12, 0x10};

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
inline std::pair<std::vector<uint8_t>, size_t> Write(const Frame& f) {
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

}  // namespace testing_support
