// AAC's framings and configuration: LOAS/LATM as DVB broadcasts carry it,
// the AudioSpecificConfig, and ADTS headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "status.h"

namespace bitstream {

// What an AudioSpecificConfig states about the stream.
struct AacConfig {
  int objectType = 0;    // 2 for AAC LC; 5 or 29 when it signals SBR or PS
  int sampleRate = 0;    // of the core, in Hz
  int channels = 0;      // from the channel configuration
  size_t bitLength = 0;  // the bits read, up to the configuration's end
};

// Reads an AudioSpecificConfig up to its end, as far as the object types
// of the general audio coder go. Unsupported for other object types, a
// program config element (channel configuration 0) and the error
// protection configurations; Truncated for one cut short; Malformed for a
// reserved sample rate.
[[nodiscard]] Parsed<AacConfig> ReadAudioSpecificConfig(std::span<const uint8_t> config);

// Where one AAC frame lies inside a LOAS frame (an AudioSyncStream element
// holding one AudioMuxElement): its payload need not begin on a byte
// boundary.
struct LatmPayload {
  // The AudioSpecificConfig that the frame's StreamMuxConfig carries,
  // padded with zero bits to whole bytes; none when the frame uses the
  // configuration before it.
  std::optional<std::vector<uint8_t>> config;
  size_t bitOffset = 0;  // where the payload begins, in bits from the start
  size_t bytes = 0;      // its length
};

// Reads one LOAS frame: where its AAC frame lies, and the configuration it
// carries. Only the layout that broadcasters send is read (one program, one
// layer, one frame per element, lengths stated per frame); a frame whose
// StreamMuxConfig asks for another is Unsupported, and a frame that uses
// the configuration before it (useSameStreamMux) is read as having that
// layout. Malformed without the sync word; Truncated when the frame or its
// fields run past the data.
[[nodiscard]] Parsed<LatmPayload> ReadLoasFrame(std::span<const uint8_t> data);

// An ADTS frame header.
struct AdtsHeader {
  int sampleRateIndex = 0;
  size_t headerBytes = 0;  // 7, or 9 with a CRC
  size_t frameBytes = 0;   // the whole frame's, header included
};
// Reads the ADTS header at the start of `data`. Malformed without the sync
// word and layer 0, with a reserved sample rate, or a frame length shorter
// than its header; Truncated for fewer bytes than the header.
[[nodiscard]] Parsed<AdtsHeader> ReadAdtsHeader(std::span<const uint8_t> data);

}  // namespace bitstream
