// The frame parser handle: reads what the library's parser for a codec can
// tell about one frame (its picture type, its place in presentation order)
// without decoding it; and a test of whether a packet holds a whole frame at
// all.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "errors.h"
#include "ffmpeg.h"

struct AVCodecContext;
struct AVCodecParserContext;

namespace ffmpeg {

class Packet;  // packet.h

// The library's picture types (AV_PICTURE_TYPE_*).
using PictureType = int;
inline constexpr PictureType PictureTypeNone = 0;  // not known
inline constexpr PictureType PictureTypeI = 1;
inline constexpr PictureType PictureTypeP = 2;
inline constexpr PictureType PictureTypeB = 3;
inline constexpr PictureType PictureTypeS = 4;  // sprite (global motion) picture
inline constexpr PictureType PictureTypeSI = 5;
inline constexpr PictureType PictureTypeSP = 6;
inline constexpr PictureType PictureTypeBI = 7;

// What the parser tells about the first picture in a packet.
struct PictureInfo {
  PictureType type = PictureTypeNone;  // PictureTypeNone when not known
  // The picture's order count (H.264 and HEVC picture order count): within
  // one run of pictures that starts at a picture with `restartsOrder`, the
  // pictures are shown in the order of their counts. None for codecs whose
  // parser reads no order count, and for pictures whose count it could not
  // read (a slice that names a parameter set the stream has not had yet).
  std::optional<int> orderCount;
  // The order counts start anew at this picture (an H.264 or HEVC IDR
  // picture, an HEVC BLA picture): every picture before it in decode order
  // is shown before it. An HEVC CRA picture continues the counts of the
  // pictures before it, and the leading pictures that follow it are shown
  // between them and it.
  bool restartsOrder = false;
};

// Owns the library's parser for one stream's codec, with the codec context
// that the parser reads the stream's headers (extradata) from. Each packet
// given to it must hold whole frames, as demuxers and bitstream filters hand
// them out. Move-only; a moved-from or freed handle is empty.
class FrameParser {
 public:
  // An empty handle; see AllocFrameParser.
  FrameParser() = default;

  // Returns true when the handle holds a parser.
  [[nodiscard]] explicit operator bool() const { return parser_ != nullptr; }

  // Returns the picture type of the first frame in `pkt`'s data; the parser
  // keeps what it learnt from earlier packets (stream headers) for later
  // ones. PictureTypeNone when the parser could not tell, for an empty
  // packet and for an empty handle.
  [[nodiscard]] PictureType FrameType(const Packet& pkt);
  // Returns what the parser tells about the first picture in `pkt`'s data,
  // with the state that earlier packets left (parameter sets, the order
  // count of the previous reference picture): give it every packet of the
  // stream in decode order. Empty information for an empty packet and for
  // an empty handle.
  [[nodiscard]] PictureInfo Picture(const Packet& pkt);
  // Returns true when the parser calls the frame in `data` a key frame, as
  // the demuxers flag the frames they parse: a key frame by its headers, or
  // an intra picture where the parser cannot tell. Give it frames in decode
  // order, as for Picture. False for empty data and for an empty handle.
  [[nodiscard]] bool KeyFrame(std::span<const uint8_t> data);
  // Returns the samples of the audio frame in `pkt`'s data as the parser
  // reads them from the frame's header (FLAC's block size), or from the
  // codec's constant frame size; 0 where it cannot tell, for an empty
  // packet and for an empty handle.
  [[nodiscard]] int64_t FrameSamples(const Packet& pkt);

  // Releases the parser and its codec context; safe to repeat.
  void Free() {
    parser_.reset();
    codec_.reset();
  }

 private:
  friend Result<FrameParser> AllocFrameParser(ffmpeg::CodecParameters cp);
  friend Result<bool> HoldsWholeFrame(ffmpeg::CodecParameters cp, const Packet& pkt);
  struct ParserDeleter {
    void operator()(AVCodecParserContext* ptr) const;
  };
  struct CodecDeleter {
    void operator()(AVCodecContext* ptr) const;
  };

  std::unique_ptr<AVCodecParserContext, ParserDeleter> parser_;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
};

// Makes a parser for `cp`'s codec, set up from its parameters (extradata
// included), owned by the returned handle. ErrInvalidCodec for empty
// parameters, ErrNoParser when the library has no parser for the codec, or
// the library's failure; the handle is empty then.
[[nodiscard]] Result<FrameParser> AllocFrameParser(ffmpeg::CodecParameters cp);

// Returns true when `pkt`'s data holds at least one whole frame of `cp`'s
// codec as the library's parser finds frames: a frame header that it reads,
// followed by all of the frame. False for data that holds only a part of a
// frame (the bytes before a stream's first frame, a frame cut short) and for
// an empty packet. Data that begins with bytes that are no frame may count
// as holding none even when a whole frame follows them: the MPEG audio
// parser trusts a frame header after such bytes only once more headers
// follow. Each call uses a parser of its own, so that no state of
// earlier packets counts. Only for codecs whose frames are self-delimited
// (CodecParameters::FramesSelfDelimited); ErrInvalidCodec for others and for
// empty parameters, ErrNoParser when the library has none, or the library's
// failure; true with an error.
[[nodiscard]] Result<bool> HoldsWholeFrame(ffmpeg::CodecParameters cp, const Packet& pkt);

// Returns true when `pkt` begins with a frame header of a codec whose
// decoder plays a frame cut short, the part that is missing as silence
// (MPEG audio layers 1 to 3): such a frame at a stream's end is worth
// keeping. False for other codecs (an AC-3 frame cut short fails its
// checksum) and for data without such a header at its start.
[[nodiscard]] bool DecodesCutFrame(ffmpeg::CodecParameters cp, const Packet& pkt);

}  // namespace ffmpeg
