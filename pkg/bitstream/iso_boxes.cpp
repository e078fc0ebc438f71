#include "iso_boxes.h"

#include "bits.h"

namespace bitstream {

Parsed<IsoBox> ReadIsoBox(std::span<const uint8_t> data) {
  constexpr size_t kHeader = 8;
  constexpr size_t kLargeHeader = 16;
  if (data.size() < kHeader) {
    return {{}, Status::Truncated()};
  }
  IsoBox box;
  box.type = static_cast<uint32_t>(ReadBigEndian(data, 4, 4));
  uint64_t size = ReadBigEndian(data, 0, 4);
  size_t header = kHeader;
  if (size == 1) {
    if (data.size() < kLargeHeader) {
      return {{}, Status::Truncated()};
    }
    size = ReadBigEndian(data, 8, 8);
    header = kLargeHeader;
  } else if (size == 0) {
    size = data.size();
  }
  if (size < header) {
    return {{}, Status::Malformed()};
  }
  if (size > data.size()) {
    return {{}, Status::Truncated()};
  }
  box.bytes = static_cast<size_t>(size);
  box.body = data.subspan(header, box.bytes - header);
  return {box, Status::Ok()};
}

Parsed<IsoBox> FindIsoBox(std::span<const uint8_t> data, std::span<const uint32_t> path) {
  if (path.empty()) {
    return {{}, Status::Malformed()};
  }
  // Why nothing was found: no box on the way, or one cut short.
  Status missing = Status::Malformed();
  size_t at = 0;
  while (at < data.size()) {
    const auto [box, status] = ReadIsoBox(data.subspan(at));
    if (!status.ok()) {
      return {{}, missing == Status::Malformed() ? status : missing};
    }
    if (box.type == path[0]) {
      if (path.size() == 1) {
        return {box, Status::Ok()};
      }
      // A box of this type that does not lead on leaves its siblings to try.
      const auto found = FindIsoBox(box.body, path.subspan(1));
      if (found.status.ok()) {
        return found;
      }
      if (missing == Status::Malformed()) {
        missing = found.status;
      }
    }
    at += box.bytes;
  }
  return {{}, missing};
}

Parsed<uint32_t> ReadFirstSampleFormat(std::span<const uint8_t> stsdBody) {
  // Version and flags (4), the entry count (4), the entry's size (4).
  constexpr size_t kFormat = 12;
  if (stsdBody.size() < kFormat + 4) {
    return {0, Status::Truncated()};
  }
  if (ReadBigEndian(stsdBody, 4, 4) == 0) {
    return {0, Status::Malformed()};
  }
  return {static_cast<uint32_t>(ReadBigEndian(stsdBody, kFormat, 4)), Status::Ok()};
}

}  // namespace bitstream
