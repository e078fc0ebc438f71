// The packet handle: one library packet, reused for every read and write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct AVPacket;

namespace ffmpeg {

struct Rational;  // ffmpeg.h

// The keyframe bit of Packet::Flags (AV_PKT_FLAG_KEY).
inline constexpr int PacketFlagKey = 1;
// The bit a demuxer sets on a packet whose data it knows to be damaged
// (AV_PKT_FLAG_CORRUPT): cut short by the end of the data, or missing the
// bytes of lost MPEG-TS packets.
inline constexpr int PacketFlagCorrupt = 2;
// The bit of Packet::Flags that marks a packet to decode but not to show
// (AV_PKT_FLAG_DISCARD): the samples an MP4 edit list leaves out, which its
// reader still hands out for the decoder's sake.
inline constexpr int PacketFlagDiscard = 4;

// A packet's times in the time base of its stream, and its flags; unset
// times are INT64_MIN (NoTimestamp).
struct PacketTimestamps {
  int64_t pts = INT64_MIN;
  int64_t dts = INT64_MIN;
  int64_t duration = 0;
  int flags = 0;
};

// Owns one AVPacket object. The packet's data is a reference that a read
// fills and Unref drops; the object itself lives until Free or destruction.
// Move-only; a moved-from or freed handle is empty.
class Packet {
 public:
  // An empty handle; see AllocPacket.
  Packet() = default;

  // Returns true when the handle holds a packet object.
  [[nodiscard]] explicit operator bool() const { return ptr_ != nullptr; }

  // Returns the library packet, null for an empty handle. The handle keeps
  // ownership: the pointer is valid until Free, a move or destruction.
  [[nodiscard]] AVPacket* CPtr() { return ptr_.get(); }
  [[nodiscard]] const AVPacket* CPtr() const { return ptr_.get(); }

  // Returns the packet's stream index, -1 for an empty handle.
  [[nodiscard]] int StreamIndex() const;
  // Stores the stream index; an empty handle is left alone.
  void SetStreamIndex(int idx);
  // Returns the payload size in bytes, 0 for an empty handle.
  [[nodiscard]] int Size() const;
  // Returns a view of the payload, empty for an empty handle or packet. It
  // is valid until the packet is unreferenced, refilled, moved or freed.
  [[nodiscard]] std::span<const uint8_t> Data() const;
  // Returns the AV_PKT_FLAG_* bits, 0 for an empty handle.
  [[nodiscard]] int Flags() const;
  // Presentation and decoding times and duration, in the time base of the
  // packet's stream; NoTimestamp (times) or 0 (duration) when unset or for
  // an empty handle.
  [[nodiscard]] int64_t Pts() const;
  [[nodiscard]] int64_t Dts() const;
  [[nodiscard]] int64_t Duration() const;
  // Returns the byte position in the input of the packet's data (for
  // MPEG-TS, of the first TS packet of its PES packet), -1 when unknown or
  // for an empty handle.
  [[nodiscard]] int64_t Pos() const;
  // All of the above at once, for a loop that handles every packet: the
  // times, duration and flags, read as one; blank for an empty handle.
  [[nodiscard]] PacketTimestamps Timestamps() const;
  // Stores pts, dts and duration (the flags stay); empty: no effect.
  void SetTimestamps(const PacketTimestamps& times);
  // Returns the packet's decoding time, or its presentation time when the
  // decoding time is unset, in seconds of `timeBase`; none when neither is
  // set, when the time base is not a positive fraction, or for an empty
  // handle.
  [[nodiscard]] std::optional<double> TimeSeconds(Rational timeBase) const;
  // Converts pts, dts and duration from one time base to another; unset
  // timestamps stay unset. An empty handle is left alone.
  void RescaleTimestamps(Rational from, Rational to);
  // Drops the data reference and blanks the packet for reuse.
  void Unref();
  // Moves `from`'s data reference and properties into this packet, which
  // drops what it held; `from` is left blank for reuse. Nothing is copied or
  // allocated. Does nothing when either handle is empty.
  void MoveRefFrom(Packet& from);
  // Releases the packet object; safe to repeat.
  void Free() { ptr_.reset(); }

 private:
  friend Packet AllocPacket();
  struct Deleter {
    void operator()(AVPacket* ptr) const;
  };
  explicit Packet(AVPacket* ptr) : ptr_(ptr) {}

  std::unique_ptr<AVPacket, Deleter> ptr_;
};

// Allocates a blank packet, owned by the returned handle. On allocation
// failure the handle is empty; no error is reported here, and reads and
// writes with it return sentinels.
[[nodiscard]] Packet AllocPacket();

}  // namespace ffmpeg
