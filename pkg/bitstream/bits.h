// Reads bits and bytes of codec and container headers, most significant
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "status.h"

namespace bitstream {

// Reads the big-endian number of `bytes` bytes (at most 8) at `at`; the
// caller has checked that they are there.
[[nodiscard]] constexpr uint64_t ReadBigEndian(std::span<const uint8_t> data, size_t at,
                                               size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    value = (value << 8) | data[at + i];
  }
  return value;
}

// A read past the end gives zeros and marks the reader as overrun, so that
// a header cut short is told from a whole one after the fields are read.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  // Reads `bits` bits (at most 32).
  uint32_t Read(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
      value = (value << 1) | Bit();
    }
    return value;
  }
  // Reads an unsigned Exp-Golomb code (ue(v)).
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && !overrun_ && zeros < 32) {
      ++zeros;
    }
    return zeros >= 32 ? 0 : (1U << zeros) - 1 + Read(zeros);
  }
  // Reads a signed Exp-Golomb code (se(v)).
  int32_t Se() {
    const uint32_t code = Ue();
    return (code & 1U) != 0 ? static_cast<int32_t>((code + 1) / 2)
                            : -static_cast<int32_t>(code / 2);
  }
  void Skip(size_t bits) {
    position_ += bits;
    overrun_ = overrun_ || position_ > data_.size() * 8;
  }
  [[nodiscard]] size_t Position() const { return position_; }
  [[nodiscard]] bool Overrun() const { return overrun_; }

 private:
  uint32_t Bit() {
    if (position_ >= data_.size() * 8) {
      overrun_ = true;
      ++position_;
      return 0;
    }
    const uint32_t bit = (uint32_t{data_[position_ / 8]} >> (7 - position_ % 8)) & 1U;
    ++position_;
    return bit;
  }

  std::span<const uint8_t> data_;
  size_t position_ = 0;
  bool overrun_ = false;
};

// Copies the bits [from, to) of `data` into whole bytes, the last padded
// with zeros; bits past the data read as zeros.
[[nodiscard]] inline std::vector<uint8_t> CopyBits(std::span<const uint8_t> data, size_t from,
                                                   size_t to) {
  std::vector<uint8_t> out(to > from ? (to - from + 7) / 8 : 0, 0);
  BitReader bits(data);
  bits.Skip(from);
  for (size_t i = 0; from + i < to; ++i) {
    out[i / 8] |= static_cast<uint8_t>(bits.Read(1) << (7 - i % 8));
  }
  return out;
}

// Moves the `bytes` bytes that begin `fromBit` bits into `data` to its
// start, in place: each byte written is taken from bytes at or after it.
// Truncated, and nothing moved, when they run past the data.
[[nodiscard]] inline Status MoveBitsToFront(std::span<uint8_t> data, size_t fromBit, size_t bytes) {
  if (fromBit > data.size() * 8 || bytes > (data.size() * 8 - fromBit) / 8) {
    return Status::Truncated();
  }
  const size_t shift = fromBit % 8;
  const size_t first = fromBit / 8;
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned high = static_cast<unsigned>(data[first + i]) << shift;
    const unsigned low =
        shift == 0 ? 0U : static_cast<unsigned>(data[first + i + 1]) >> (8 - shift);
    data[i] = static_cast<uint8_t>(high | low);
  }
  return Status::Ok();
}

}  // namespace bitstream
