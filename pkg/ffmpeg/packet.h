// The packet handle: one library packet, reused for every read and write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

struct AVPacket;

namespace ffmpeg {

struct Rational;  // ffmpeg.h

// The value of a timestamp that is not set (the library's AV_NOPTS_VALUE).
inline constexpr int64_t NoTimestamp = INT64_MIN;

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
  // Returns the AV_PKT_FLAG_* bits, 0 for an empty handle.
  [[nodiscard]] int Flags() const;
  // Returns the presentation time in the stream's time base; NoTimestamp
  // when unset or for an empty handle.
  [[nodiscard]] int64_t Pts() const;
  // Stores the presentation and decode times; an empty handle is left alone.
  void SetTimestamps(int64_t pts, int64_t dts);
  // Returns the decode time in the stream's time base; NoTimestamp when
  // unset or for an empty handle.
  [[nodiscard]] int64_t Dts() const;
  // Returns the duration in the stream's time base, 0 when unknown or for an
  // empty handle.
  [[nodiscard]] int64_t Duration() const;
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
