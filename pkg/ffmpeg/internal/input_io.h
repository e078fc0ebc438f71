// The I/O that an MPEG-TS input is read through: it hands the demuxer the
// bytes of the I/O it wraps and shows every block, as it passes, to a
// watch of the input's TS packets, so that what the remux decides from the
// input's bytes needs no second reading of them (a pipe or a stream read
// over the network cannot give them twice).
#pragma once

struct AVIOContext;

namespace bitstream {
class TsWatch;
}

namespace ffmpeg::internal {

// Returns an I/O that reads `inner` from its current position (0 after
// probing has rewound it) and shows the bytes to a TS watch; it owns
// `inner`, which CloseInputIO closes with it. Null when out of memory
// (`inner` stays the caller's then).
[[nodiscard]] AVIOContext* WatchedInputIO(AVIOContext* inner);
// Returns the watch of an I/O that WatchedInputIO made; null for others.
[[nodiscard]] const bitstream::TsWatch* WatchOf(const AVIOContext* pb);
[[nodiscard]] bitstream::TsWatch* WatchOf(AVIOContext* pb);
// Closes an input's I/O that OpenInput opened: a watched one with what it
// wraps. Nulls `pb`.
void CloseInputIO(AVIOContext*& pb);

}  // namespace ffmpeg::internal
