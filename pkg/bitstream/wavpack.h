// WavPack: a block's header and the channel count of its channel
// information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "status.h"

namespace bitstream {

// The bytes of a WavPack block header: "wvpk", the size of the rest of the
// block, then version, sample counts and flags.
inline constexpr size_t kWavPackHeaderBytes = 32;

// Returns the size of the block whose header `header` begins, the header
// included. Truncated for fewer bytes than a header; Malformed without
// "wvpk", or for a block smaller than its header or larger than any block a
// file begins with (1 MiB).
[[nodiscard]] Parsed<size_t> ReadWavPackBlockBytes(std::span<const uint8_t> header);

// Returns the channel count that the channel information of a block states:
// the first block of a frame of more channels than two, from its "wvpk" on
// (bytes past the size its header states are not read). Unsupported for a
// block that is both initial and final (mono and stereo frames, whose flags
// state the count) or not initial; Truncated where the block ends inside a
// sub-block header or inside the channel information; Malformed for no
// block, no channel information or one shorter than its count.
[[nodiscard]] Parsed<int> ReadWavPackChannels(std::span<const uint8_t> block);

}  // namespace bitstream
