// Views of the library's muxer descriptions, which live for the whole
// process, and what their writers make of a codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream.h"
#include "types.h"

struct AVOutputFormat;

namespace ffmpeg {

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
  // Returns true for writers that store a picture of the cover-art
  // disposition as the file's cover: MP3 (an ID3 picture), FLAC (a picture
  // block) and the writers of iTunes metadata (MP4 and its kin, as its
  // 'covr' item). The others take it as one more stream, which readers show
  // as none (MPEG-TS as private data, AVI, MPEG-PS and ASF as a video
  // stream of one frame), or drop it (QuickTime and 3GPP, whose metadata
  // has no cover; AIFF unless told to write ID3). Matroska keeps covers as
  // attachments, which its writer is given apart from the streams.
  [[nodiscard]] bool StoresCoverArt() const;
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
  // itself (AVI, MPEG-PS); empty when the stream needs no such filter here.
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

}  // namespace ffmpeg
