// Views of a stream and of its codec parameters, which own nothing and
// must not outlive the context they point into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "errors.h"
#include "types.h"

struct AVCodecParameters;
struct AVStream;

namespace ffmpeg {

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
  // The stream's packet count: for an input, the one its container states
  // (0 when it states none); for an output, the packets its writer has
  // stored so far. A writer's own bitstream filters may merge packets (VP9
  // frames not to be shown, into a superframe with the next) or drop those
  // they fail on, so after WriteTrailer this is what the output holds,
  // which can be fewer than it was handed. 0 for an empty handle.
  [[nodiscard]] int64_t PacketCount() const;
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

}  // namespace ffmpeg
