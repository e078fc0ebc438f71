// The owning handle of a format context, input or output: opening,
// probing and reading an input, and what its bytes tell. Move-only; it
// releases its context in Free or on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "output_format.h"
#include "stream.h"
#include "types.h"

struct AVFormatContext;

namespace ffmpeg {

namespace internal {
class TsPidChanges;
}  // namespace internal

// Whether an input may open other files or URLs than the one it is named
// by (FormatContext::OpenInput).
enum class NestedInputs { Allowed, OnlyForPlaylistNames };

// Whether the library's parsers read the packets of an input
// (FormatContext::FindStreamInfo): always, as the library does by default,
// or only where the container does not hand over all that they would add.
enum class Parsers { Always, WhereNeeded };

// Owns one AVFormatContext, input or output. Move-only; empty after a move,
// after Free, and after a failed OpenInput. Streams and codec parameters
// taken from it are views that die with the context.
class FormatContext {
 public:
  // An empty handle.
  FormatContext() = default;

  // Returns true when the handle holds a context.
  [[nodiscard]] explicit operator bool() const { return ptr_ != nullptr; }
  // Returns the library context, null for an empty handle. The handle keeps
  // ownership: the pointer is valid until Free, a move or destruction.
  [[nodiscard]] AVFormatContext* CPtr() const { return ptr_.get(); }

  // Has the library call `callback(opaque)` while this context's I/O waits
  // (opening, probing, reading); when it returns non-zero the blocked call
  // fails with the library's exit code (AVERROR_EXIT). Set it before
  // OpenInput so that opening is covered too; OpenInput on an empty handle
  // allocates a context without it. The I/O that OpenOutput opens is not
  // covered, so a trailer is always written out. ErrInvalidInput for an
  // empty handle.
  [[nodiscard]] Error SetInterruptCallback(InterruptCallback callback, void* opaque);
  // Opens and probes the header of `url`, allocating a context first if the
  // handle is empty; the handle then owns the opened input. On failure the
  // library frees the context and the handle is empty. ErrInvalidInput when
  // no context can be allocated. With NestedInputs::OnlyForPlaylistNames, an
  // input whose reader would open other files or URLs than `url` is refused
  // before it opens any, with an error of code AVERROR(EPERM), unless `url`
  // declares that reader: a concat list, an HLS or DASH playlist, an SDP
  // file or a script only when it ends in .m3u8, .m3u, .ffconcat or .mpd,
  // an MLV recording (which reads the chunks beside it) only in .mlv and a
  // VobSub index (which reads the .sub beside it) only in .idx. A playlist's
  // name, and an image sequence named by its pattern, are opened as always,
  // whatever the reader. In MPEG-TS, streams that a program's new PMT moves
  // to new PIDs continue the streams they replace (the demuxer's
  // merge_pmt_versions).
  [[nodiscard]] Error OpenInput(std::string_view url, NestedInputs nested = NestedInputs::Allowed);
  // Reads some packets to fill in what the header does not say; they are
  // kept and returned again by ReadPacket. ErrInvalidInput for an empty
  // handle. With Parsers::WhereNeeded, an MP4 or MOV input whose every
  // stream the container frames whole, with its key frames and times
  // (progressive H.264 by its sequence parameter set, with a sync-sample
  // table; HEVC; AAC, ALAC, FLAC, Opus, PCM), is read without the
  // library's parsers for good, which saves their work on every packet;
  // the field order that H.264's parser would state (progressive) is set
  // from the parameter set. Other inputs are read as always.
  [[nodiscard]] Error FindStreamInfo(Parsers parsers = Parsers::Always);
  // Returns true when the opened input's format allows its timestamps to
  // restart or jump (MPEG-TS, MPEG-PS: AVFMT_TS_DISCONT); false for other
  // formats, outputs and an empty handle.
  [[nodiscard]] bool HasDiscontinuousTimestamps() const;
  // Returns the number of streams, 0 for an empty handle.
  [[nodiscard]] int NbStreams() const;
  // Returns the input's duration in seconds, as its header says or as the
  // library estimated it while probing; none when unknown (a pipe or a live
  // stream often has none) or for an empty handle.
  [[nodiscard]] std::optional<double> DurationSeconds() const;
  // Returns the time of the input's first frame in seconds, in the streams'
  // clock (an MPEG-TS often starts at 1.4 s); none when unknown or for an
  // empty handle.
  [[nodiscard]] std::optional<double> StartTimeSeconds() const;
  // Returns views of the streams in index order; empty for an empty handle.
  // The views are valid until the context is freed.
  [[nodiscard]] std::vector<Stream> Streams() const;
  // Has the library describe the context on its log (standard error): `idx`
  // is the number shown ("Input #0"), `url` the name. An empty handle shows
  // nothing.
  void DumpFormat(int idx, std::string_view url, bool isOutput) const;

  // Reads the next packet into `pkt`, dropping the data it still held; on
  // success it holds a reference to the data until Unref, with timestamps in
  // its stream's time base, and on failure it is blank. End of input is an
  // error like any other; see IsEndOfFile. ErrInvalidInput for an empty
  // context or packet. An MPEG-TS input (a file, a pipe or a network
  // stream) comes out in the order of its bytes across PMT changes: a
  // video stream moved to a new PID gets the old PID's last frame before
  // the new PID's first, where the demuxer alone would hand it over at the
  // end of the input.
  [[nodiscard]] Error ReadPacket(Packet& pkt);
  // Writes `pkt` through the interleaving writer, which takes its data and
  // leaves it blank, also on failure. Its stream index and timestamps must be
  // the output stream's (see Packet::RescaleTimestamps). ErrInvalidOutput for
  // an empty context or packet, and for an output that has no file to write
  // to: a local file before its header is written, or after a failed one
  // (see OutputFormatContext::OpenOutput); the packet is then left as it is.
  [[nodiscard]] Error WritePacket(Packet& pkt);

  // ---- Container metadata and chapters ----

  // Returns the value of a container metadata tag (keys match regardless of
  // case), none when the tag is missing or the handle is empty.
  [[nodiscard]] std::optional<std::string> Metadata(std::string_view key) const;
  // Returns the number of chapters, 0 for an empty handle.
  [[nodiscard]] int NbChapters() const;
  // Returns the ids of the programs (MPEG-TS services) that stream
  // `streamIndex` belongs to, in the order the input lists them; none for a
  // format without programs or an empty handle.
  [[nodiscard]] std::vector<int> ProgramsOf(int streamIndex) const;
  // Returns true when the input's end will tell whether it cut a stream's
  // last packet short (StreamCutAtEnd): an MPEG-TS input, whose bytes the
  // layer watches as the demuxer reads them, be it a file, a pipe or a
  // network stream. False for other formats and an empty handle.
  [[nodiscard]] bool TellsCutAtEnd() const;
  // Returns the index of the stream whose data an MPEG-TS input ends inside
  // of, once the demuxer has read to the end: an input whose size is no
  // whole number of TS packets was cut inside one, and the PES packet that
  // one continues has lost its end, so the stream's last packet is cut
  // short. The demuxer hands that packet out only after the end, so every
  // packet handed out while this is -1 is whole. -1 before the end, when
  // the input ends on a packet boundary or inside a packet that starts a
  // PES packet, for other formats and an empty handle.
  [[nodiscard]] int StreamCutAtEnd() const;
  // Returns true when the MPEG-TS packet at byte `pos` of the input (a
  // packet's Pos) is the first of its PID in a recording put after another
  // byte for byte, as the bytes showed while the demuxer read them: the new
  // recording begins with its tables, the first packet of each PID in it
  // starts a PES packet or a section, and a continuity counter (of any
  // PID), the PCR or a discontinuity flag breaks there. False otherwise,
  // for positions the demuxer has not read yet, other formats and an empty
  // handle.
  [[nodiscard]] bool TsRecordingStartsAt(int64_t pos) const;
  // Returns true when the input's reader hands over new decoder
  // configurations mid-stream as packet side data, as FLV's does for an
  // encoder that sends new sequence headers; false for other formats and
  // an empty handle.
  [[nodiscard]] bool SendsNewConfigurations() const;
  // Returns, for each stream, true when the input's index lists every
  // packet of the file (AVI's, MP4's and QuickTime's sample tables) and
  // none of that stream's while it lists another's: a stream declared with
  // its format and never given any data. All false for other inputs and an
  // empty handle.
  [[nodiscard]] std::vector<bool> StreamsWithoutPackets() const;
  // Returns true when the input stores each audio stream as one run of
  // chunks played one after another, which its reader times by the bytes
  // before each (AVI): with a header in the old constant-bitrate form, the
  // times of variable-bitrate frames drift from their place, which only the
  // count of frames tells. False for other formats and an empty handle.
  [[nodiscard]] bool PlaysAudioChunksInSequence() const;

  // Releases the context and, for an output, the I/O that OpenOutput
  // opened. Safe to repeat.
  void Free() {
    pidChanges_.reset();
    ptr_.reset();
  }
  // Same as Free; kept for callers that think of a context as opened.
  void Close() { Free(); }

 protected:
  struct Deleter {
    void operator()(AVFormatContext* ptr) const;
  };
  explicit FormatContext(AVFormatContext* ptr) : ptr_(ptr) {}

  std::unique_ptr<AVFormatContext, Deleter> ptr_;

 private:
  struct PidChangesDeleter {
    void operator()(internal::TsPidChanges* ptr) const;
  };
  // An MPEG-TS input's reader across PMT changes (see ReadPacket).
  std::unique_ptr<internal::TsPidChanges, PidChangesDeleter> pidChanges_;

  friend FormatContext AllocFormatContext();
};

// Allocates an input context, owned by the returned handle; the handle is
// empty if allocation fails (no error is reported here; OpenInput then
// allocates again).
[[nodiscard]] FormatContext AllocFormatContext();

// Bounds, for the whole process, the size of any one block the libraries
// allocate (av_max_alloc; their own bound is INT_MAX bytes): a larger
// request fails as out of memory.
void LimitAllocations(size_t bytes);

}  // namespace ffmpeg
