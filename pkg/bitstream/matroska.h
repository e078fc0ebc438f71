// Matroska (EBML) files: where the head of a file states the segment's
// duration, so that a writer's rounded duration can be stated exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "status.h"

namespace bitstream {

// The Segment Info's Duration: a float of TimestampScale ticks.
struct MatroskaDuration {
  size_t at = 0;                      // where the float's bytes begin in the file
  size_t bytes = 0;                   // 4 or 8
  uint64_t timestampScale = 1000000;  // nanoseconds per tick
  double ticks = 0;                   // the duration as it stands
};

// Finds the Duration in `head`, the first bytes of a Matroska file: the
// EBML header, then the Segment's elements up to its Info. Malformed when
// the bytes are not a Matroska file or the Info states no Duration (or one
// of another size than 4 or 8 bytes); Truncated when the Info does not end
// inside `head`.
[[nodiscard]] Parsed<MatroskaDuration> FindMatroskaDuration(std::span<const uint8_t> head);

// The big-endian bytes of `value` as an 8-byte EBML float.
[[nodiscard]] std::array<uint8_t, 8> MatroskaFloat(double value);

// What the header of a TTA stream (its first 22 bytes, "TTA1", which
// readers pass to the decoder as its configuration) states.
struct TtaHeader {
  int channels = 0;
  int sampleRate = 0;
  uint32_t samples = 0;  // per channel, in the whole stream
};

// Reads a TTA header. Malformed without "TTA1" or with no sample rate;
// Truncated for fewer than 22 bytes.
[[nodiscard]] Parsed<TtaHeader> ReadTtaHeader(std::span<const uint8_t> header);

}  // namespace bitstream
