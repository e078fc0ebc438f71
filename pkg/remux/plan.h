// What a remux does with one input stream: whether it is copied, and the
// stages its packets go through on the way into a given container. Every
// decision is made here, from the stream, its codec parameters and the
// output's writer, and stated in the plan; nothing is left to a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ffmpeg/ffmpeg.h"

namespace remux {

// Whether an input stream is copied, and if not, why.
enum class Choice {
  Copy,
  // Cover art (an attached JPEG or PNG picture) that the output stores as
  // an attachment, as Matroska does (AttachmentOf): players show it as the
  // file's cover, where a one-frame video track would be a video.
  CopyAsAttachment,
  // Not a video or audio stream (subtitles, data, attachments): left out
  // without a line.
  Ignore,
  // Cover art of a kind the output does not store (a BMP into Matroska,
  // whose writer refuses it at the header): the sound goes without it.
  SkipCoverNotStored,
  // An audio stream after the one copied.
  SkipDuplicate,
  // An audio stream that probing could not describe (no sample rate or no
  // channels: a dead PID of a broadcast), or that the input's index gives
  // no packet (FormatContext::StreamsWithoutPackets).
  SkipNoData,
  // A codec the output cannot store as itself (OutputFormat::Stores).
  SkipNotStored,
  // A video stream (not cover art) for a writer of audio files.
  SkipAudioOnlyOutput,
  // An audio stream of another program (MPEG-TS service) than the first
  // video stream's, where that program has audio of its own: a radio
  // service beside a TV one.
  SkipOtherProgram,
};

// The bitstream filter a stream's packets go through, if any.
struct NoFilter {
  friend bool operator==(const NoFilter&, const NoFilter&) = default;
};
// Packed MPEG-4 Part 2 (DivX and Xvid writers' B-frames, several frames to
// a packet with placeholders between) gets one packet per frame, for every
// container but AVI, which stores them packed.
struct UnpackFrames {
  friend bool operator==(const UnpackFrames&, const UnpackFrames&) = default;
};
// H.264 or HEVC as length-prefixed NAL units gets start codes, for a writer
// that stores them so and does not convert them itself (AVI).
struct StartCodes {
  std::string_view filter;  // the library's filter for the codec
  friend bool operator==(const StartCodes&, const StartCodes&) = default;
};
// AAC in LATM framing, which the output does not store, goes in as plain AAC
// (LatmStage), for a writer that stores that.
struct UnwrapLatm {
  friend bool operator==(const UnwrapLatm&, const UnwrapLatm&) = default;
};
using FilterRule = std::variant<NoFilter, UnpackFrames, StartCodes, UnwrapLatm>;

// Where a video stream's presentation times come from.
struct KeepTimes {
  friend bool operator==(const KeepTimes&, const KeepTimes&) = default;
};
// From the frame types in decode order, for every frame of a stream whose
// first packet has no presentation time (unpacked MPEG-4 Part 2 from AVI,
// which stores decode times only).
struct TimesFromFrameTypes {
  friend bool operator==(const TimesFromFrameTypes&, const TimesFromFrameTypes&) = default;
};
// From the frame types, for each frame that has no presentation time or
// only the reader's guess (MPEG-1 and MPEG-2 video with B-frames).
struct MissingTimesFromFrameTypes {
  // The longest step from one decode time to the next that continues the
  // clock, in the packets' time base.
  int64_t maxStep = 0;
  friend bool operator==(const MissingTimesFromFrameTypes&,
                         const MissingTimesFromFrameTypes&) = default;
};
// From the pictures' order counts, for every frame of a stream whose first
// packet has no presentation time (raw H.264 and HEVC).
struct TimesFromOrderCounts {
  int reorderDepth = 0;  // the frames the stream decodes ahead
  friend bool operator==(const TimesFromOrderCounts&, const TimesFromOrderCounts&) = default;
};
using TimesRule =
    std::variant<KeepTimes, TimesFromFrameTypes, MissingTimesFromFrameTypes, TimesFromOrderCounts>;

// How cover art is stored as an attachment: its file name and MIME type.
struct Attachment {
  std::string_view filename;
  std::string_view mimeType;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// Everything the set-up decides for one input stream.
struct RoutePlan {
  Choice choice = Choice::Ignore;
  FilterRule filter;
  TimesRule times;
  // Packets the demuxer marks as damaged are dropped (DamageGate).
  bool dropDamaged = false;
  // New decoder configurations that come as side data go in band (H.264
  // and HEVC as length-prefixed NAL units), or are dropped where they only
  // repeat the stream's own (ParameterSetStage).
  bool newConfigurations = false;
  // The stream's last packet may be cut short where the input ends, which
  // its end tells, and is then dropped with the damaged ones (DamageGate).
  bool lastMayBeCut = false;
  // Packets at the stream's ends that hold no whole frame are dropped
  // (FragmentGate).
  bool dropFragments = false;
  // The decoder configuration goes in band before every keyframe, with the
  // library's filter of that name (OutputFormat::ConfigurationFilter);
  // empty where the output keeps it out of band or the stream has none.
  std::string_view configurationFilter;
  // Audio packets that come without a duration get their frame's
  // (FrameDurationStage).
  bool durationsFromFrames = false;
  // The input's block size is not copied: its frames vary in size, and the
  // AVI writer would take a block size for a constant frame size.
  bool clearBlockAlign = false;
  // The time base proposed to the writer.
  ffmpeg::Rational timeBase;
  // For Choice::CopyAsAttachment, how the cover is stored.
  std::optional<Attachment> attachment;

  friend bool operator==(const RoutePlan&, const RoutePlan&) = default;
};

// Returns the attachment that Matroska (the writer that stores
// attachments) makes of a cover picture of `cp`'s codec: JPEG as
// cover.jpg, PNG as cover.png; none for other outputs, other pictures and
// streams that are not cover art.
[[nodiscard]] std::optional<Attachment> AttachmentOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                                                     const ffmpeg::OutputFormat& of);

// Where the input's audio streams may come from: for each input stream,
// true when it is an audio stream outside the programs of the first video
// stream (not cover art) while an audio stream shares one of them. The
// sound of a film is the audio of its own program; the first audio stream
// of the file counts only where no audio shares a program with the video.
[[nodiscard]] std::vector<bool> AudioOfOtherPrograms(const ffmpeg::FormatContext& ic);

// Returns the codec parameters of the sound that cover art goes with: the
// input's first audio stream that probing could describe and that has
// packets (`noPackets`: FormatContext::StreamsWithoutPackets); none when
// the input has no such stream.
[[nodiscard]] std::optional<ffmpeg::CodecParameters> SoundOf(const ffmpeg::FormatContext& ic,
                                                             const std::vector<bool>& noPackets);

// What the set-up knows of one input stream beyond its own description.
struct StreamFacts {
  // An earlier audio stream is already copied.
  bool audioTaken = false;
  // The stream is audio of another program (AudioOfOtherPrograms).
  bool otherProgram = false;
  // The input's end tells whether it cut the stream's last packet short
  // (FormatContext::TellsCutAtEnd).
  bool endTellsCut = false;
  // The input's reader may hand over new decoder configurations mid-stream
  // (FormatContext::SendsNewConfigurations).
  bool newConfigurations = false;
  // The input gives its audio packets no duration (AVI:
  // FormatContext::PlaysAudioChunksInSequence).
  bool audioWithoutDurations = false;
  // The input's index lists no packet of the stream
  // (FormatContext::StreamsWithoutPackets).
  bool noPackets = false;
  // The sound that cover art goes with (SoundOf).
  std::optional<ffmpeg::CodecParameters> sound = std::nullopt;
};

// Decides what becomes of input stream `is` (with codec parameters `cp`) in
// an output written by `of` under the name `outputURL` (some writers read
// the name), given `facts`. A stream that is not copied gets its choice and
// nothing else.
[[nodiscard]] RoutePlan PlanRoute(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                                  const ffmpeg::OutputFormat& of, std::string_view outputURL,
                                  const StreamFacts& facts = {});

// Returns the extensions of the common containers whose writers store
// `cp`'s codec as itself (OutputFormat::Stores), for a stream that the
// chosen one cannot store: the writers are asked, in the order of the
// candidates mkv, webm, mp4, mov, ts, flv, avi, ogg, for an output that
// seeks as `outputURL` does (ffmpeg::OutputSeeks).
[[nodiscard]] std::vector<std::string> ContainersStoring(ffmpeg::CodecParameters cp,
                                                         std::string_view outputURL = {});

}  // namespace remux
