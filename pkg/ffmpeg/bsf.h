// The bitstream filter handle: rewrites a stream's packets on their way to a
// muxer (splitting, merging or reformatting them) without decoding.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "errors.h"
#include "ffmpeg.h"

struct AVBSFContext;

namespace ffmpeg {

class Packet;  // packet.h

// Owns one of the library's bitstream filter contexts. Made by
// AllocBitstreamFilter, given its input by Init, then fed with SendPacket and
// drained with ReceivePacket. Move-only; a moved-from or freed handle is
// empty, and every operation on it returns ErrInvalidFilter.
class BitstreamFilter {
 public:
  // An empty handle; see AllocBitstreamFilter.
  BitstreamFilter() = default;

  // Returns true when the handle holds a filter.
  [[nodiscard]] explicit operator bool() const { return ptr_ != nullptr; }
  // Returns the library context, null for an empty handle. The handle keeps
  // ownership: the pointer is valid until Free, a move or destruction.
  [[nodiscard]] AVBSFContext* CPtr() const { return ptr_.get(); }

  // Takes a copy of `from`'s codec parameters and its time base as what the
  // packets sent in will be, and prepares the filter; call it once, before
  // the first packet. ErrInvalidFilter for an empty handle, ErrInvalidCodec
  // for an empty stream.
  [[nodiscard]] Error Init(Stream from);
  // Returns the codec parameters of the filtered packets, which the output
  // stream should carry; valid after Init, owned by the filter. None for an
  // empty handle.
  [[nodiscard]] std::optional<ffmpeg::CodecParameters> OutputParameters() const;
  // Returns the time base of the filtered packets' timestamps, 0/0 before
  // Init or for an empty handle.
  [[nodiscard]] Rational OutputTimeBase() const;

  // Hands one packet to the filter, which takes its data and leaves `pkt`
  // blank, also on failure. A packet without data or side data would tell
  // the library that the input ended, so it is refused with ErrInvalidInput
  // and left as it is: use SendEndOfStream for that. ErrInvalidFilter for an
  // empty filter.
  [[nodiscard]] Error SendPacket(Packet& pkt);
  // Tells the filter that no more packets come, so that ReceivePacket hands
  // out what it still holds. ErrInvalidFilter for an empty handle.
  [[nodiscard]] Error SendEndOfStream();
  // Moves the next filtered packet into `pkt`, dropping what it held. Fails
  // with a try-again error (IsTryAgain) when the filter needs more input, and
  // with end of file (IsEndOfFile) once everything was handed out after
  // SendEndOfStream; `pkt` is blank then. ErrInvalidFilter for an empty
  // filter, ErrInvalidInput for an empty packet handle.
  [[nodiscard]] Error ReceivePacket(Packet& pkt);

  // Releases the filter and the packets it still holds; safe to repeat.
  void Free() { ptr_.reset(); }

 private:
  friend Result<BitstreamFilter> AllocBitstreamFilter(std::string_view name);
  struct Deleter {
    void operator()(AVBSFContext* ptr) const;
  };
  explicit BitstreamFilter(AVBSFContext* ptr) : ptr_(ptr) {}

  std::unique_ptr<AVBSFContext, Deleter> ptr_;
};

// Allocates the library's bitstream filter of that name
// ("mpeg4_unpack_bframes", "h264_mp4toannexb", ...), owned by the returned
// handle. On failure, an unknown name included, the handle is empty and
// `err` holds the library's failure.
[[nodiscard]] Result<BitstreamFilter> AllocBitstreamFilter(std::string_view name);

}  // namespace ffmpeg
