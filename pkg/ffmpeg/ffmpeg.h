// Handles over the library's format contexts, output formats, streams and
// codec parameters. Owning handles (FormatContext, OutputFormatContext) are
// move-only and release their object in Free or on destruction; views
// (OutputFormat, Stream, CodecParameters) are plain pointers that own nothing
// and must not outlive the context they point into.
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

#include "codec.h"
#include "errors.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

namespace ffmpeg {

namespace internal {
class TsPidChanges;
}  // namespace internal

class Packet;  // packet.h

// Called by the library while it waits on a context's I/O; a non-zero result
// abandons the wait.
using InterruptCallback = int (*)(void* opaque);

// The library's media type of a stream (AVMEDIA_TYPE_*).
using CodecType = int64_t;
inline constexpr CodecType CodecTypeVideo = 0;
inline constexpr CodecType CodecTypeAudio = 1;
inline constexpr CodecType CodecTypeSubtitle = 3;

// An unset timestamp (AV_NOPTS_VALUE).
inline constexpr int64_t NoTimestamp = INT64_MIN;

// Some of the library's stream disposition bits (AV_DISPOSITION_*); a
// stream's disposition is any combination of them and of the others.
inline constexpr int DispositionDefault = 1 << 0;
inline constexpr int DispositionForced = 1 << 6;
// Cover art: a video stream whose one picture is a packet of the stream.
inline constexpr int DispositionAttachedPic = 1 << 10;

// A time base or frame rate, num/den; 0/0 means unknown.
struct Rational {
  int64_t num = 0;
  int64_t den = 0;

  friend constexpr bool operator==(const Rational&, const Rational&) = default;
};

// A handle together with the error of the call that made it; on error the
// handle is empty. Meant for structured bindings: `auto [ofc, err] = ...`.
// The caller owns what `value` owns.
template <typename T>
struct [[nodiscard]] Result {
  T value;
  Error err;
};

// A view of one stream's codec parameters. The stream owns them, so the view
// is valid only while the stream's format context lives.
struct CodecParameters {
  AVCodecParameters* ptr = nullptr;

  // Returns the media type; an empty handle reads as CodecTypeVideo (0).
  [[nodiscard]] ffmpeg::CodecType CodecType() const;
  // Returns the container-specific codec tag (fourcc), 0 for none or empty.
  [[nodiscard]] uint32_t CodecTag() const;
  // Stores a codec tag; 0 lets the muxer pick its own. Empty: no effect.
  void SetCodecTag(uint32_t tag);
  // Returns the library's short name of the codec ("mpeg4", "ac3", ...),
  // empty for an empty handle.
  [[nodiscard]] std::string_view CodecName() const;
  // Audio samples per second, 0 when unknown (a stream probing could not
  // describe), not audio, or empty.
  [[nodiscard]] int SampleRate() const;
  // Audio channels, 0 when unknown, not audio, or empty.
  [[nodiscard]] int Channels() const;
  // Audio samples in every packet, 0 when it varies, is unknown, or empty.
  [[nodiscard]] int FrameSize() const;
  // Video frames that decoding holds back for reordering (B-frames), as
  // probing found it; 0 for none, not video, or empty.
  [[nodiscard]] int VideoDelay() const;
  // Audio samples at the start that decoding yields but playback skips (an
  // encoder's priming, Opus pre-skip), as the input states them; 0 when
  // none, not audio, or empty.
  [[nodiscard]] int InitialPadding() const;

  // The width to height ratio of one pixel as the codec parameters state it
  // (for some codecs, from the bitstream); 0/0 when unknown or empty.
  [[nodiscard]] Rational SampleAspectRatio() const;
  // Bytes per block of audio that comes in blocks of one size (PCM, ADPCM,
  // WMA), as containers such as AVI and WAV state it; 0 when none or empty.
  [[nodiscard]] int BlockAlign() const;
  // Stores the block size; 0 says the stream has none. Empty: no effect.
  void SetBlockAlign(int bytes);
  // Returns true for audio codecs whose frames differ in size from one to
  // the next (MPEG audio, AAC, AC-3, E-AC-3, Opus, Vorbis, FLAC): a block
  // size that a container states for them is no constant size, and a writer
  // that takes it for one (AVI) misstates the stream's duration. False for
  // an empty handle.
  [[nodiscard]] bool FramesVaryInSize() const;
  // Returns true for audio codecs whose every frame starts with a sync word
  // and a header that states the frame's size (MPEG audio, AC-3, E-AC-3,
  // AAC as ADTS, which has no decoder configuration in the parameters):
  // the library's parser finds their frames in any run of bytes, so that it
  // can tell a whole frame from a fragment (see HoldsWholeFrame). False for
  // an empty handle.
  [[nodiscard]] bool FramesSelfDelimited() const;
};

// Wraps a codec-parameters pointer without testing it: a null pointer gives
// a handle that is present but empty. Ownership stays with the caller.
[[nodiscard]] CodecParameters CodecParametersFromC(AVCodecParameters* ptr);

// A view of one stream of a format context; the context owns it, so the
// view is valid only until that context is freed.
struct Stream {
  AVStream* ptr = nullptr;

  // Returns the position of the stream in its context, -1 for an empty
  // handle.
  [[nodiscard]] int Index() const;
  // Returns the stream's codec parameters, none for an empty handle. The view
  // lives as long as the stream.
  [[nodiscard]] std::optional<ffmpeg::CodecParameters> CodecParameters() const;
  // Replaces this stream's codec parameters with a copy of `cp`; the stream
  // owns the copy, `cp` stays with its own stream. ErrInvalidCodec when the
  // stream is empty or `cp` is absent or empty.
  [[nodiscard]] Error SetCodecParameters(std::optional<ffmpeg::CodecParameters> cp);
  // Time base of the stream's timestamps; 0/0 for an empty handle.
  [[nodiscard]] Rational TimeBase() const;
  // Stores a time base (a hint for muxers until the header is written, which
  // may replace it). Empty: no effect.
  void SetTimeBase(Rational r);
  // The average frame rate, 0/0 when unknown or for an empty handle.
  [[nodiscard]] Rational AvgFrameRate() const;
  // Stores the average frame rate, which muxers may write as the stream's
  // rate. Empty: no effect.
  void SetAvgFrameRate(Rational r);
  // The lowest rate that represents every timestamp exactly ("real base"
  // frame rate), 0/0 when unknown or for an empty handle.
  [[nodiscard]] Rational RFrameRate() const;
  // Stores the real base frame rate, a hint for muxers. Empty: no effect.
  void SetRFrameRate(Rational r);
  // The frame rate the library takes the stream to have, from these two and
  // the rate its codec states (the real base rate of a field-coded stream
  // counts fields, and from FFmpeg 6.1 on a raw H.264 or HEVC stream's
  // average rate is the demuxer's default of 25); 0/0 when unknown or for an
  // empty handle.
  [[nodiscard]] Rational GuessedFrameRate() const;
  // The presentation time of the stream's first frame, in its time base,
  // as probing found it; NoTimestamp when unknown or for an empty handle.
  [[nodiscard]] int64_t StartTime() const;
  // The bits the container gives the stream's timestamps (33 for the
  // 90 kHz clock of MPEG-TS and MPEG-PS, 32 for FLV's milliseconds), after
  // which its clock wraps to 0; 64 where it never wraps, and for an empty
  // handle.
  [[nodiscard]] int TimestampBits() const;

  // The width to height ratio of one pixel: the one the container states
  // for the stream, or else the one in its codec parameters; 0/0 when
  // neither is known or for an empty handle.
  [[nodiscard]] Rational SampleAspectRatio() const;
  // Stores the ratio on the stream and in its codec parameters: writers read
  // one or the other (Matroska and AVI the stream's, MP4 and MOV the codec
  // parameters'). A ratio with a zero or negative part stores "unknown".
  // Empty: no effect.
  void SetSampleAspectRatio(Rational r);
  // Returns true when the demuxer finds this stream's frames itself, with
  // the library's parser, in data that the container stores without frame
  // boundaries (AVI and WAV chunks, raw streams): its packets then begin and
  // end where that parser says, and at the ends of the data they may hold
  // the bytes before the first frame or a frame cut short. False when the
  // container hands out whole frames, when no packet of the stream has been
  // read yet (the demuxer sets up its parser then; probing the input reads
  // some), once the input has ended (the demuxer closes it then), and for an
  // empty handle.
  [[nodiscard]] bool FramesSplitByParser() const;

  // ---- Metadata, side data and disposition ----

  // Returns the value of a metadata tag (keys match regardless of case),
  // none when the tag or the stream is missing.
  [[nodiscard]] std::optional<std::string> Metadata(std::string_view key) const;
  // Adds every metadata tag of `from`, replacing tags of the same key.
  // ErrInvalidOutput for an empty stream, ErrInvalidInput for an empty
  // `from`.
  [[nodiscard]] Error CopyMetadataFrom(Stream from);
  // Gives this stream the side data of `from` (display matrix, stereo 3D,
  // mastering display, content light level, ...) byte for byte, replacing
  // entries of the same type. On FFmpeg 6.1 and later that data is part of
  // the codec parameters, which SetCodecParameters has already copied, so
  // nothing is left to do here. Sentinels as for CopyMetadataFrom.
  [[nodiscard]] Error CopySideDataFrom(Stream from);
  // The AV_DISPOSITION_* bits; 0 for an empty handle.
  [[nodiscard]] int Disposition() const;
  // Returns the picture of a cover-art stream (DispositionAttachedPic), as
  // the reader holds it; empty for other streams and an empty handle. Valid
  // while the input context lives.
  [[nodiscard]] std::span<const uint8_t> AttachedPicture() const;
  // Replaces the disposition bits. Empty: no effect.
  void SetDisposition(int disposition);
};

// Wraps a stream pointer without testing it; ownership stays with the
// stream's context.
[[nodiscard]] Stream StreamFromC(AVStream* ptr);

// What a container's writer makes of a codec (OutputFormat::Stores).
enum class CodecStorage {
  // Stored as itself: under a codec identity of the container's own (a
  // codec ID, a FourCC or tag, a stream type) that its readers can tell.
  Stored,
  // Refused by the writer at the header, or written as data that names no
  // codec (an MPEG-TS private data stream), or under a tag that readers
  // other than the library's do not know: no reader plays it.
  NotStored,
  // The writer does not say; its header decides.
  Unknown,
};

// A view of one of the library's muxer descriptions, which live for the
// whole process.
struct OutputFormat {
  const AVOutputFormat* ptr = nullptr;

  // Returns the muxer's short name ("flv", "matroska", ...), empty if none.
  [[nodiscard]] std::string_view Name() const;
  // Returns true when the muxer can store `cp`'s codec tag for its codec:
  // the muxer has no tag table, the tag maps to that codec, or the table has
  // no tag for that codec at all. Otherwise the tag must be cleared.
  [[nodiscard]] bool AcceptsCodecTag(ffmpeg::CodecParameters cp) const;
  // Returns true for muxers that store one constant frame rate per stream
  // instead of timestamps (AVI): they need one tick of the time base per
  // frame.
  [[nodiscard]] bool NeedsConstantFrameRate() const;
  // Returns true for writers of audio files: an audio codec of their own,
  // and no video codec or only a picture codec, for cover art (MP3, FLAC,
  // WAV, Matroska audio, ADTS).
  [[nodiscard]] bool AudioOnly() const;
  // Returns true for muxers that store an audio stream's initial padding as
  // a codec delay (Matroska, WebM), which their reader subtracts from the
  // stream's timestamps.
  [[nodiscard]] bool StoresCodecDelay() const;
  // Returns true when such a muxer also moves the stream's timestamps on by
  // that delay itself, so that they read back as they were written: the
  // Matroska writer of libavformat 60 and later. Before, it stores the times
  // it is given, and they read back the delay early.
  [[nodiscard]] bool ShiftsForCodecDelay() const;
  // Returns true for muxers that take a packet whose decoding time equals
  // its stream's previous one (Matroska, WebM, FLV, Ogg); the others want
  // every decoding time after the one before.
  [[nodiscard]] bool AcceptsEqualTimestamps() const;

  // Tells whether this writer stores `cp`'s codec as itself, from the
  // library's own knowledge of the writer: its answer to a codec query, the
  // codec tags it writes, and for MPEG-TS the stream type it would give the
  // stream (a private data stream with nothing that names its codec is not
  // stored). `url` is the output's name, which some writers read (an .m2ts
  // name selects the MPEG-TS writer's Blu-ray mode). A few pairs that the
  // library gets wrong are corrected here: see the table in storage.cpp.
  // Where the writer does not say, or says so without its own checks, a
  // header for the stream alone is written to memory, which seeks or not
  // as the output named `url` will (OutputSeeks), and the writer's answer
  // counts. Unknown for an empty handle or codec parameters, and for
  // writers that open files of their own (segments, image sequences).
  [[nodiscard]] CodecStorage Stores(ffmpeg::CodecParameters cp, std::string_view url = {}) const;
  // Returns true when this writer writes its header, to memory, for a
  // stream of `cp` with `disposition`: a writer may refuse at the header
  // what it declares (Matroska refuses RealVideo), and stores a cover
  // picture (DispositionAttachedPic) only of the kinds it takes, beside the
  // sound it comes with (`beside`: an audio file's writer wants one). False
  // for an empty handle or codec parameters.
  [[nodiscard]] bool AcceptsHeader(
      ffmpeg::CodecParameters cp, std::string_view url = {}, int disposition = 0,
      std::optional<ffmpeg::CodecParameters> beside = std::nullopt) const;
  // Returns the codec tag a copied stream should carry in this container:
  // `cp`'s own when the writer can store it (AcceptsCodecTag) and it has
  // one; else the tag that the container's readers know where the
  // library's tables have none (HEVC in AVI before FFmpeg 6: "HEVC"); else
  // 0, which lets the writer pick its own.
  [[nodiscard]] uint32_t TagToStore(ffmpeg::CodecParameters cp) const;
  // Returns the name of the library's bitstream filter that turns `cp`'s
  // length-prefixed NAL units (H.264 or HEVC as MP4 and Matroska store
  // them, with a configuration record as extradata) into start codes, for
  // a writer that stores them with start codes and does not convert them
  // itself (AVI); empty when the stream needs no such filter here.
  [[nodiscard]] std::string_view StartCodeFilter(ffmpeg::CodecParameters cp) const;
  // Returns the name of the library's bitstream filter that puts `cp`'s
  // decoder configuration (its extradata, in the codec's own syntax: the
  // VOL header of MPEG-4 Part 2, the sequence header of MPEG-1/2 video)
  // before every keyframe, for a writer that has no place for it out of
  // band (MPEG-TS, MPEG-PS): a stream from MP4 or Matroska, which keep it
  // in the sample description alone, would otherwise not decode at all.
  // Empty when the stream needs no such filter here.
  [[nodiscard]] std::string_view ConfigurationFilter(ffmpeg::CodecParameters cp) const;
};

// Whether an input may open other files or URLs than the one it is named
// by (FormatContext::OpenInput).
enum class NestedInputs { Allowed, OnlyForPlaylistNames };

// Whether the library's parsers read the packets of an input
// (FormatContext::FindStreamInfo): always, as the library does by default,
// or only where the container does not hand over all that they would add.
enum class Parsers { Always, WhereNeeded };

// Wraps a muxer description without testing it.
[[nodiscard]] OutputFormat OutputFormatFromC(const AVOutputFormat* ptr);

// Returns true when an output of this name can be seeked back in while it
// is written: a local file, or a name with no protocol; false for the pipe:
// protocol, a path that leads to a pipe, a terminal or a socket (a link to
// /dev/stdout), and other protocols. Writers lay out such outputs
// differently, and some refuse them (MP4 without fragments).
[[nodiscard]] bool OutputSeeks(std::string_view url);

// Returns the muxer for a short name or, with an empty short name, the one
// the file name's extension suggests; none when nothing matches. Muxer
// descriptions live for the whole process.
[[nodiscard]] std::optional<OutputFormat> GuessFormat(std::string_view shortName,
                                                      std::string_view filename);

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

// A format context created for writing one container. Owns the context and,
// once OpenOutput succeeded, the output's I/O; Free or destruction closes and
// releases both but writes no trailer, so call WriteTrailer first (before a
// header was written, they leave the file as a failed WriteHeader does).
class OutputFormatContext : public FormatContext {
 public:
  // An empty handle.
  OutputFormatContext() = default;

  // Adds a stream, numbered from 0 in the order added; the context owns it
  // and the view is valid until the context is freed. `codec` is passed to
  // the library, which currently ignores it. ErrInvalidOutput for an empty
  // handle, ErrInvalidCodec when the library made no stream.
  [[nodiscard]] Result<Stream> AddStream(std::optional<Codec> codec = std::nullopt);
  // Adds an attachment, a file that the container carries beside its
  // streams (Matroska's attachments): `data` under the name `filename`, of
  // MIME type `mimeType`. The writer stores it with the header; it takes no
  // packets. ErrInvalidOutput for an empty handle, ErrInvalidCodec when
  // the library made no stream, or the library's failure to copy the data.
  [[nodiscard]] Result<Stream> AddAttachment(std::string_view filename, std::string_view mimeType,
                                             std::span<const uint8_t> data);
  // Opens the output's I/O for writing; the context owns the I/O. A local
  // file (a plain path or a file: URL naming a regular file or nothing yet)
  // is not written at its name: a new file in the same directory, without a
  // name where the file system allows it (else ".NAME.muxferry-PID-XXXXXXXX",
  // which a later run to the name removes once its process is gone),
  // receives the output, and WriteTrailer puts it in the name's place once
  // it is finished; until then the name keeps what it had, and a context
  // freed or closed (CloseOutput) first removes the new file. A file it
  // replaces hands on its owner, group, ACLs and extended attributes, and
  // its permission bits less set-ID and sticky bits. The file is written
  // in place where the rename could not keep that, could not replace the
  // name (a bind-mounted file, another's file in a sticky directory), where
  // the directory takes no new file, and behind a symbolic link, which the
  // kernel follows with its protections: it is opened without being
  // truncated, and the header goes to memory until WriteHeader has
  // succeeded. Other outputs (pipes, devices, links into /dev or /proc,
  // network URLs) are opened as they are, an existing file replaced at
  // once. Muxers that open their own files (image sequences) get no I/O of
  // their own. ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error OpenOutput(std::string_view url);
  // Writes the container header; the muxer may change stream time bases.
  // For a local file (see OpenOutput) the header is written to the file
  // only when the writer has accepted it; when it fails, or the file cannot
  // take it, the file is removed if OpenOutput created it, and an existing
  // file is left as it was unless the failure came while writing to it.
  // ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error WriteHeader();
  // Flushes interleaved packets and writes the container trailer, then puts
  // a finished output in its place: an output written beside its name (see
  // OpenOutput) is synced when it replaces a file, given its name, and the
  // directory synced after. On failure the name keeps what it had and the
  // new file is removed (see LeftBehind). ErrInvalidOutput for an empty
  // handle, and for an output without a file to write to (see WritePacket).
  [[nodiscard]] Error WriteTrailer() { return WriteTrailer(nullptr); }
  // Decides whether a finished file is put in its place; gets a path that
  // reads it.
  using KeepFinished = std::function<bool(const std::string& path)>;
  // WriteTrailer that first asks `keep`, for a local file (see OpenOutput),
  // whether the finished file is to be put in its place: when it says no,
  // the output is closed as CloseOutput closes it, which leaves the name as
  // it was and removes the new file, and `*kept` (if given) becomes false.
  [[nodiscard]] Error WriteTrailer(const KeepFinished& keep, bool* kept = nullptr);
  // Writes every packet the interleaving writer holds, then has a writer
  // that gathers packets (MPEG-TS gathers audio frames into one PES packet)
  // write what it has gathered, so that the next packet begins anew. Writers
  // that gather nothing only write what was held. ErrInvalidOutput for an
  // empty handle, and for an output without a file to write to (see
  // WritePacket).
  [[nodiscard]] Error WriteGathered();
  // Returns true when the output is written beside a file that WriteTrailer
  // would replace.
  [[nodiscard]] bool ReplacesExistingFile() const;
  // Returns the path of a finished output that a failed WriteTrailer could
  // neither put in its place nor remove; empty otherwise.
  [[nodiscard]] std::string LeftBehind() const;
  // Returns true once the output's I/O has failed (a full disk, a device
  // error, a pipe whose reader went away): every later write fails too.
  [[nodiscard]] bool OutputFailed() const;
  // Sets the muxing delay in microseconds, by which a writer that paces
  // packets may send them ahead of their decoding time: the MPEG-TS writer
  // then does so and gathers small audio frames into larger PES packets
  // (and starts its timestamps later by twice the delay). Writers that do
  // not pace packets ignore it. Before WriteHeader. ErrInvalidOutput for an
  // empty handle or a delay out of the library's range.
  [[nodiscard]] Error SetMaxDelay(int64_t microseconds);
  // Sets an option of the container's writer (the muxer's private options,
  // as `ffmpeg -h muxer=NAME` lists them), before WriteHeader.
  // ErrInvalidOutput for an empty handle; the library's failure for an
  // option the writer does not have or a value it does not take.
  [[nodiscard]] Error SetWriterOption(std::string_view name, std::string_view value);
  // The delay SetMaxDelay stored; -1 (the library's "none") for an empty
  // handle.
  [[nodiscard]] int64_t MaxDelay() const;
  // Returns the position of the output's I/O, which is the number of bytes
  // written so far (those still in its buffer included) until a muxer seeks
  // back to fill in a size; 0 when no I/O is open (before OpenOutput, after
  // CloseOutput, muxers that open their own files) or for an empty handle.
  [[nodiscard]] int64_t BytesWritten() const;
  // Closes the output's I/O now, reporting a failed final flush, and keeps
  // the context. Before a header was written to a local file, the file is
  // left as WriteHeader leaves it after a failure. ErrInvalidOutput for an
  // empty handle; no error when no I/O is open.
  [[nodiscard]] Error CloseOutput();

  // ---- Container metadata and chapters (before WriteHeader) ----

  // Adds every container metadata tag of `from`, replacing tags of the
  // same key. ErrInvalidOutput for an empty handle, ErrInvalidInput for an
  // empty `from`.
  [[nodiscard]] Error CopyMetadataFrom(const FormatContext& from);
  // Stores one container metadata tag, replacing one of the same key.
  // ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error SetMetadata(std::string_view key, std::string_view value);
  // Removes a container metadata tag; a missing tag is no error.
  // ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error DeleteMetadata(std::string_view key);
  // Appends copies of the chapters of `from`: id, time base, start and end
  // (in that time base) and metadata. Each chapter goes in whole or not at
  // all; on a failure the chapters copied so far stay. Sentinels as for
  // CopyMetadataFrom.
  [[nodiscard]] Error CopyChaptersFrom(const FormatContext& from);
  // Moves every chapter's start and end by `amount` ticks of `timeBase`
  // (negative: earlier), converted to each chapter's own time base; times
  // that would fall before 0 become 0. ErrInvalidOutput for an empty
  // handle, ErrInvalidInput for a time base that is not positive.
  [[nodiscard]] Error ShiftChapters(int64_t amount, Rational timeBase);

 private:
  friend Result<OutputFormatContext> AllocOutputContext(std::string_view url,
                                                        std::optional<OutputFormat> fmt);
  explicit OutputFormatContext(AVFormatContext* ptr) : FormatContext(ptr) {}
};

// Creates an output context for `fmt`, or for the format that `url`'s name
// suggests when `fmt` is absent or empty. Nothing is opened yet. On success
// the returned handle owns the context; on failure it is empty and `err`
// holds the library's failure.
[[nodiscard]] Result<OutputFormatContext> AllocOutputContext(std::string_view url,
                                                             std::optional<OutputFormat> fmt);

}  // namespace ffmpeg
