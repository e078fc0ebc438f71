#include "packet.h"

#include "ffmpeg.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

static_assert(ffmpeg::NoTimestamp == AV_NOPTS_VALUE);

namespace ffmpeg {

namespace {

AVRational ToAV(Rational r) { return AVRational{static_cast<int>(r.num), static_cast<int>(r.den)}; }

}  // namespace

// av_packet_free also drops any data reference still held; it nulls only this local copy of the
// pointer.
void Packet::Deleter::operator()(AVPacket* ptr) const { av_packet_free(&ptr); }

Packet AllocPacket() { return Packet(av_packet_alloc()); }

int Packet::StreamIndex() const { return ptr_ ? ptr_->stream_index : -1; }

void Packet::SetStreamIndex(int idx) {
  if (ptr_) {
    ptr_->stream_index = idx;
  }
}

int Packet::Size() const { return ptr_ ? ptr_->size : 0; }

std::span<const uint8_t> Packet::Data() const {
  if (!ptr_ || ptr_->data == nullptr || ptr_->size <= 0) {
    return {};
  }
  return {ptr_->data, static_cast<size_t>(ptr_->size)};
}

int Packet::Flags() const { return ptr_ ? ptr_->flags : 0; }

static_assert(PacketFlagKey == AV_PKT_FLAG_KEY);
static_assert(PacketFlagDiscard == AV_PKT_FLAG_DISCARD);
static_assert(PacketFlagCorrupt == AV_PKT_FLAG_CORRUPT);
// Blank timestamps read as the library's unset ones (NoTimestamp == AV_NOPTS_VALUE is
// checked in ffmpeg.cpp).
constexpr PacketTimestamps kBlankTimestamps{};
static_assert(kBlankTimestamps.pts == NoTimestamp && kBlankTimestamps.dts == NoTimestamp);

int64_t Packet::Pts() const { return ptr_ ? ptr_->pts : NoTimestamp; }

int64_t Packet::Dts() const { return ptr_ ? ptr_->dts : NoTimestamp; }

int64_t Packet::Duration() const { return ptr_ ? ptr_->duration : 0; }

int64_t Packet::Pos() const { return ptr_ ? ptr_->pos : -1; }

std::optional<double> Packet::TimeSeconds(Rational timeBase) const {
  if (!ptr_ || timeBase.num <= 0 || timeBase.den <= 0) {
    return std::nullopt;
  }
  const int64_t timestamp = ptr_->dts != AV_NOPTS_VALUE ? ptr_->dts : ptr_->pts;
  if (timestamp == AV_NOPTS_VALUE) {
    return std::nullopt;
  }
  // Converting to double before multiplying keeps large timestamps from overflowing and keeps the
  // fraction: 135000 at 1/90000 gives 1.5.
  return static_cast<double>(timestamp) * static_cast<double>(timeBase.num) /
         static_cast<double>(timeBase.den);
}

PacketTimestamps Packet::Timestamps() const {
  if (!ptr_) {
    return PacketTimestamps{};
  }
  return PacketTimestamps{ptr_->pts, ptr_->dts, ptr_->duration, ptr_->flags};
}

void Packet::SetTimestamps(const PacketTimestamps& times) {
  if (ptr_) {
    ptr_->pts = times.pts;
    ptr_->dts = times.dts;
    ptr_->duration = times.duration;
  }
}

void Packet::RescaleTimestamps(Rational from, Rational to) {
  if (ptr_) {
    av_packet_rescale_ts(ptr_.get(), ToAV(from), ToAV(to));
  }
}

void Packet::Unref() {
  if (ptr_) {
    av_packet_unref(ptr_.get());
  }
}

void Packet::MoveRefFrom(Packet& from) {
  // Moving a packet into itself must be a no-op, since the unref below would drop the very data to
  // be moved.
  if (ptr_ && from.ptr_ && ptr_ != from.ptr_) {
    // av_packet_move_ref overwrites the destination without releasing it, so skipping this unref
    // would leak the old data.
    av_packet_unref(ptr_.get());
    av_packet_move_ref(ptr_.get(), from.ptr_.get());
  }
}

}  // namespace ffmpeg
