// AAC in LATM framing, as DVB broadcasts carry it in MPEG-TS, unwrapped
// into the raw AAC frames inside and their decoder configuration, for
// containers that store plain AAC (Matroska, MP4), which store no LATM.
// The frames are read by the byte readers of bitstream/aac.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "errors.h"
#include "ffmpeg.h"

struct AVCodecParameters;

namespace ffmpeg {

class Packet;  // packet.h

// The frame is no LOAS frame (no sync word, a length beyond the data), or
// its fields run past its end.
inline constexpr Sentinel ErrLatmDamaged{"damaged LATM frame"};
// The frame uses what this unit does not unwrap: several programs, layers
// or frames in one element, frame lengths other than the variable ones,
// CELP or HVXC, a configuration with a program config element.
inline constexpr Sentinel ErrLatmUnsupported{"LATM layout not supported"};
// The frame uses the configuration of an earlier one, and none came yet.
inline constexpr Sentinel ErrLatmNoConfig{"LATM frame before the stream's configuration"};
// The frame's configuration is another than the one the output was set up
// with.
inline constexpr Sentinel ErrLatmConfigChanged{"LATM configuration changed"};

// Turns one LATM stream's packets into plain AAC frames. Move-only; owns the
// codec parameters that describe the output stream.
class LatmUnwrapper {
 public:
  // An empty handle; see MakeLatmUnwrapper.
  LatmUnwrapper() = default;

  [[nodiscard]] explicit operator bool() const { return output_ != nullptr; }

  // Returns the parameters of the unwrapped stream: the input's, as AAC,
  // with the configuration as extradata and no tag. None for an empty
  // handle.
  [[nodiscard]] std::optional<CodecParameters> OutputParameters() const;

  // Replaces `pkt`'s data with the AAC frame it wraps, keeping its times and
  // flags. On failure the packet is left as it was: ErrLatmDamaged,
  // ErrLatmUnsupported, ErrLatmNoConfig for a frame before the first one
  // that carries the configuration, ErrLatmConfigChanged for a frame whose
  // configuration is not the output's, ErrInvalidCodec for an empty handle,
  // or the library's failure to make the packet's data writable.
  [[nodiscard]] Error Unwrap(Packet& pkt);

 private:
  friend Result<LatmUnwrapper> MakeLatmUnwrapper(CodecParameters cp);
  struct ParametersDeleter {
    void operator()(AVCodecParameters* ptr) const;
  };

  std::unique_ptr<AVCodecParameters, ParametersDeleter> output_;
  std::vector<uint8_t> config_;  // the output's AudioSpecificConfig
  bool configSeen_ = false;      // a frame carried the configuration
};

// Makes an unwrapper for the LATM stream `cp` (aac_latm), whose
// configuration probing left in its extradata: the configuration must state
// the sample rate and channels that probing found. ErrInvalidCodec when it
// does not, or for another codec; ErrLatmUnsupported for a configuration
// this unit cannot carry.
[[nodiscard]] Result<LatmUnwrapper> MakeLatmUnwrapper(CodecParameters cp);

}  // namespace ffmpeg
