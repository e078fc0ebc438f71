// New H.264 and HEVC parameter sets in the middle of a stream: an encoder
// that restarts at another resolution sends a new decoder configuration
// (FLV's second AVC sequence header), which the demuxer hands over as side
// data of the next packet. Carried in band before that packet's frame,
// they reach every decoder; left as side data, writers rewrite (Matroska)
// or ignore (MP4) the track's header, and decoders keep the old ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors.h"
#include "ffmpeg.h"

namespace ffmpeg {

class Packet;  // packet.h

// The record is no avcC or hvcC decoder configuration record, or runs past
// its end.
inline constexpr Sentinel ErrBadConfigurationRecord{"damaged decoder configuration record"};

// Returns the size of the length before each NAL unit that the stream's
// decoder configuration record (avcC for H.264, hvcC for HEVC) states: 1,
// 2 or 4. 0 for streams of start codes (no record), other codecs and empty
// parameters.
[[nodiscard]] int NalLengthSize(CodecParameters cp);

// Returns the parameter sets (H.264's SPS and PPS, HEVC's VPS, SPS, PPS and
// SEI) of a decoder configuration record of `cp`'s codec, each NAL unit
// preceded by its length in `lengthSize` bytes: the form of the stream's
// packets. ErrBadConfigurationRecord for a damaged record or a NAL unit too
// long for the length size, ErrInvalidCodec for a codec that is neither.
[[nodiscard]] Result<std::vector<uint8_t>> ParameterSetsAsNalUnits(CodecParameters cp,
                                                                   std::span<const uint8_t> record,
                                                                   int lengthSize);

// Returns the new decoder configuration that the demuxer attached to `pkt`
// (AV_PKT_DATA_NEW_EXTRADATA); empty when it has none. The view is valid
// until the packet changes.
[[nodiscard]] std::span<const uint8_t> NewExtradata(const Packet& pkt);
// Takes the new decoder configuration off `pkt`; its other side data stays.
void DropNewExtradata(Packet& pkt);

// Puts `prefix` before `pkt`'s data, in a new buffer that the packet owns;
// its times, flags and side data stay. The library's failure to allocate,
// ErrInvalidInput for an empty handle.
[[nodiscard]] Error PrependData(Packet& pkt, std::span<const uint8_t> prefix);

}  // namespace ffmpeg
