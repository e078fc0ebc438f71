#include "matroska.h"

#include <bit>
#include <cstring>
#include <optional>

#include "bits.h"

namespace bitstream {

namespace {

constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kCluster = 0x1F43B675;
// A size of all ones: the element runs to its parent's end (a live
// writer's Segment).
constexpr uint64_t kUnknownSize = UINT64_MAX;

// An element's ID and size, and where its data begins.
struct Element {
  uint32_t id = 0;
  uint64_t size = 0;
  size_t data = 0;
};

// The length of the variable-size integer whose first byte is `first`,
// from the leading zeros; 0 for a zero byte, which starts none.
size_t VintLength(uint8_t first) {
  return first == 0 ? 0 : static_cast<size_t>(std::countl_zero(first)) + 1;
}

// Reads the element header at `at`; none when it runs past `bytes` or is
// not one.
std::optional<Element> ReadElement(std::span<const uint8_t> bytes, size_t at) {
  if (at >= bytes.size()) {
    return std::nullopt;
  }
  const size_t idLength = VintLength(bytes[at]);
  if (idLength == 0 || idLength > 4 || at + idLength >= bytes.size()) {
    return std::nullopt;
  }
  Element element;
  element.id = static_cast<uint32_t>(ReadBigEndian(bytes, at, idLength));
  const size_t sizeAt = at + idLength;
  const size_t sizeLength = VintLength(bytes[sizeAt]);
  if (sizeLength == 0 || sizeAt + sizeLength > bytes.size()) {
    return std::nullopt;
  }
  const uint64_t raw = ReadBigEndian(bytes, sizeAt, sizeLength);
  const uint64_t mask = (uint64_t{1} << (7 * sizeLength)) - 1;
  element.size = (raw & mask) == mask ? kUnknownSize : raw & mask;
  element.data = sizeAt + sizeLength;
  return element;
}

double FloatOf(std::span<const uint8_t> bytes, size_t at, size_t size) {
  if (size == 4) {
    return static_cast<double>(
        std::bit_cast<float>(static_cast<uint32_t>(ReadBigEndian(bytes, at, 4))));
  }
  return std::bit_cast<double>(ReadBigEndian(bytes, at, 8));
}

}  // namespace

Parsed<MatroskaDuration> FindMatroskaDuration(std::span<const uint8_t> head) {
  const std::optional<Element> ebml = ReadElement(head, 0);
  if (!ebml || ebml->id != kEbmlHeader || ebml->size == kUnknownSize) {
    return {{}, Status::Malformed()};
  }
  const std::optional<Element> segment = ReadElement(head, ebml->data + ebml->size);
  if (!segment || segment->id != kSegment) {
    return {{}, head.size() <= ebml->data + ebml->size ? Status::Truncated() : Status::Malformed()};
  }
  // The Segment's children up to the Info; a Cluster first means none.
  size_t at = segment->data;
  for (;;) {
    const std::optional<Element> child = ReadElement(head, at);
    if (!child) {
      return {{}, Status::Truncated()};
    }
    if (child->id == kCluster || child->size == kUnknownSize) {
      return {{}, Status::Malformed()};
    }
    if (child->id != kInfo) {
      if (child->size > head.size()) {
        return {{}, Status::Truncated()};
      }
      at = child->data + child->size;
      continue;
    }
    if (child->size > head.size() - child->data) {
      return {{}, Status::Truncated()};
    }
    const size_t end = child->data + child->size;
    MatroskaDuration found;
    bool hasDuration = false;
    for (size_t in = child->data; in < end;) {
      const std::optional<Element> field = ReadElement(head.first(end), in);
      if (!field || field->size == kUnknownSize || field->size > end - field->data) {
        return {{}, Status::Malformed()};
      }
      if (field->id == kTimestampScale && field->size >= 1 && field->size <= 8) {
        found.timestampScale = ReadBigEndian(head, field->data, field->size);
      } else if (field->id == kDuration) {
        if (field->size != 4 && field->size != 8) {
          return {{}, Status::Malformed()};
        }
        found.at = field->data;
        found.bytes = field->size;
        found.ticks = FloatOf(head, field->data, field->size);
        hasDuration = true;
      }
      in = field->data + field->size;
    }
    if (!hasDuration || found.timestampScale == 0) {
      return {{}, Status::Malformed()};
    }
    return {found, Status::Ok()};
  }
}

std::array<uint8_t, 8> MatroskaFloat(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
  }
  return bytes;
}

Parsed<TtaHeader> ReadTtaHeader(std::span<const uint8_t> header) {
  if (header.size() < 22) {
    return {{}, Status::Truncated()};
  }
  if (std::memcmp(header.data(), "TTA1", 4) != 0) {
    return {{}, Status::Malformed()};
  }
  const auto little = [&](size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = bytes; i-- > 0;) {
      value = (value << 8) | header[at + i];
    }
    return value;
  };
  TtaHeader tta;
  tta.channels = static_cast<int>(little(6, 2));
  const uint32_t rate = little(10, 4);
  tta.samples = little(14, 4);
  if (rate == 0 || rate > 0x7FFFFFFFU) {
    return {{}, Status::Malformed()};
  }
  tta.sampleRate = static_cast<int>(rate);
  return {tta, Status::Ok()};
}

}  // namespace bitstream
