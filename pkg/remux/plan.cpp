#include "plan.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "ffmpeg/latm.h"
#include "timeline/timeline.h"
#include "timeline_stage.h"

namespace remux {

namespace {

// An audio stream that probing could not describe carries no data (a dead
// PID of a broadcast): copying it would fail the header or play nothing.
bool IsDeadAudio(ffmpeg::CodecParameters cp) {
  return cp.CodecType() == ffmpeg::CodecTypeAudio && (cp.SampleRate() <= 0 || cp.Channels() <= 0);
}

// Returns true when the output cannot store the stream's codec as itself:
// its writer would refuse it at the header, or write it as data that names
// no codec (a private data stream of MPEG-TS), or under a tag that no
// reader but the library's knows. Where the writer does not say, the header
// decides. Cover art is the writer's to keep or leave out, outside its
// streams of frames (MP4 and MP3 store the picture as a tag, Matroska as an
// attachment), so the header judges it too.
bool Refused(ffmpeg::Stream is, ffmpeg::CodecParameters cp, const ffmpeg::OutputFormat& of,
             std::string_view outputURL) {
  return (is.Disposition() & ffmpeg::DispositionAttachedPic) == 0 &&
         of.Stores(cp, outputURL) == ffmpeg::CodecStorage::NotStored;
}

// Returns true when `cp` is AAC in LATM framing that the output does not
// store as itself but stores once unwrapped into plain AAC.
bool TakesUnwrappedLatm(ffmpeg::CodecParameters cp, const ffmpeg::OutputFormat& of,
                        std::string_view outputURL) {
  if (cp.CodecName() != "aac_latm" || of.Stores(cp, outputURL) != ffmpeg::CodecStorage::NotStored) {
    return false;
  }
  const auto [unwrapper, err] = ffmpeg::MakeLatmUnwrapper(cp);
  return !err &&
         of.Stores(*unwrapper.OutputParameters(), outputURL) == ffmpeg::CodecStorage::Stored;
}

// Returns true when the output is an audio file: a writer of audio files
// (OutputFormat::AudioOnly), or MP4 under an audio file's name. The library
// picks its iPod writer for .m4a and .m4b as for .m4v, and that writer takes
// video: only the name tells the audio file from the video one.
bool AudioOnlyOutput(const ffmpeg::OutputFormat& of, std::string_view outputURL) {
  if (of.AudioOnly()) {
    return true;
  }
  const size_t dot = outputURL.rfind('.');
  if (of.Name() != "ipod" || dot == std::string_view::npos ||
      outputURL.find('/', dot) != std::string_view::npos) {
    return false;
  }
  std::string extension(outputURL.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == "m4a" || extension == "m4b";
}

// `unwrapsLatm`: TakesUnwrappedLatm, asked once by the caller.
Choice ChooseStream(ffmpeg::Stream is, ffmpeg::CodecParameters cp, const ffmpeg::OutputFormat& of,
                    std::string_view outputURL, const StreamFacts& facts, bool unwrapsLatm) {
  const bool audioTaken = facts.audioTaken;
  const bool otherProgram = facts.otherProgram;
  const ffmpeg::CodecType type = cp.CodecType();
  if (type != ffmpeg::CodecTypeVideo && type != ffmpeg::CodecTypeAudio) {
    return Choice::Ignore;
  }
  if (AttachmentOf(is, cp, of)) {
    return Choice::CopyAsAttachment;
  }
  // A cover goes only where the writer stores it as a cover: elsewhere it
  // would be one more stream that no reader shows as one (private data in
  // MPEG-TS, a video of one frame in AVI), or be dropped unsaid.
  const bool cover = (is.Disposition() & ffmpeg::DispositionAttachedPic) != 0;
  if (cover && !of.StoresCoverArt()) {
    return Choice::SkipCoverNotStored;
  }
  // Cover art goes beside the sound it comes with, and the header judges
  // it there; where the output cannot store that sound, the run goes
  // without the sound, and the cover is the header's to judge alone.
  if (cover && facts.sound && of.Stores(*facts.sound, outputURL) == ffmpeg::CodecStorage::Stored &&
      !of.AcceptsHeader(cp, outputURL, ffmpeg::DispositionAttachedPic, facts.sound)) {
    return Choice::SkipCoverNotStored;
  }
  if (type == ffmpeg::CodecTypeAudio && otherProgram) {
    return Choice::SkipOtherProgram;
  }
  if (type == ffmpeg::CodecTypeAudio && audioTaken) {
    return Choice::SkipDuplicate;
  }
  // A stream with no packet has no sound to lose, whatever its codec.
  if (IsDeadAudio(cp) || (type == ffmpeg::CodecTypeAudio && facts.noPackets)) {
    return Choice::SkipNoData;
  }
  // An audio file keeps its audio; of the pictures, only cover art, which
  // its writer may store as such.
  if (type == ffmpeg::CodecTypeVideo && AudioOnlyOutput(of, outputURL) &&
      (is.Disposition() & ffmpeg::DispositionAttachedPic) == 0) {
    return Choice::SkipAudioOnlyOutput;
  }
  // Like a dead one, an audio stream refused leaves the place of the first
  // audio stream to the next.
  if (!unwrapsLatm && Refused(is, cp, of, outputURL)) {
    return Choice::SkipNotStored;
  }
  return Choice::Copy;
}

// Returns true when the stream must be unpacked on its way into this output.
// DivX and Xvid writers stored B-frames packed, several frames to a packet
// with placeholder packets in between; only AVI keeps them that way, every
// other container stores one frame per packet. The filter leaves a stream
// that is not packed as it is.
bool NeedsUnpacking(ffmpeg::CodecParameters cp, const ffmpeg::OutputFormat& of) {
  return cp.CodecName() == "mpeg4" && of.Name() != "avi";
}

// The longest step from one decode time to the next that continues an
// MPEG-1/2 stream's clock: a frame is never a second after the one before,
// so a longer step is a join or a jump.
constexpr int64_t kMaxFrameStepMicros = 1000000;

// Chooses where the frames of an unfiltered video stream get their
// presentation times when the input leaves them out: MPEG-1 and MPEG-2 with
// B-frames from their frame types, for each frame without one (raw streams,
// and the frames that share an MPEG-PS packet); H.264 and HEVC from their
// order counts, for streams that have none at all (raw streams, in which
// probing finds no start time). Other streams, and streams into AVI, which
// stores decode times only, keep the times they are read with.
TimesRule TimesOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp, const ffmpeg::OutputFormat& of) {
  if (cp.CodecType() != ffmpeg::CodecTypeVideo || of.NeedsConstantFrameRate()) {
    return KeepTimes{};
  }
  const std::string_view codec = cp.CodecName();
  if ((codec == "mpeg1video" || codec == "mpeg2video") && cp.VideoDelay() > 0) {
    return MissingTimesFromFrameTypes{timeline::Rescale(
        kMaxFrameStepMicros, timeline::Rational{1, 1000000}, ToTimeline(is.TimeBase()))};
  }
  // Probing found no time in the stream (a raw stream): only then may its
  // first packet come without one, and the stage cost anything at all.
  if ((codec == "h264" || codec == "hevc") && is.StartTime() == ffmpeg::NoTimestamp) {
    return TimesFromOrderCounts{cp.VideoDelay()};
  }
  return KeepTimes{};
}

// Returns true when the stream's packets that hold no whole frame are to be
// dropped. AVI and WAV store MPEG audio and AC-3 in chunks that need not
// begin or end with a frame; the demuxer then finds the frames with the
// library's parser, and hands out the bytes before the first frame and a
// last frame cut short as packets of their own. Decoders reject such data
// and containers that store one frame per packet would store it as a frame,
// so these packets go. Only streams that the demuxer splits, and only
// codecs whose frames begin with a sync word and state their size: packets
// that a container stores as frames, and other codecs, are copied as they
// are. AAC as ADTS comes out of byte streams only (MPEG-TS PES, raw .aac),
// whose demuxers set their parser up only once they read: a recording that
// begins inside a frame hands out that frame's tail first.
bool MayHoldFragments(ffmpeg::Stream is, ffmpeg::CodecParameters cp) {
  if (cp.CodecType() != ffmpeg::CodecTypeAudio || !cp.FramesSelfDelimited()) {
    return false;
  }
  return is.FramesSplitByParser() || cp.CodecName() == "aac";
}

// Returns the time base to propose for a copied stream. Containers that store
// one constant rate per stream (AVI) get one tick per frame; handing them a
// fine-grained time base makes them claim a huge rate and pad with empty
// chunks. The library's guess of the rate comes first: a stream's average
// rate may be a demuxer's default (raw H.264 from FFmpeg 6.1 on).
ffmpeg::Rational TimeBaseOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                            const ffmpeg::OutputFormat& of) {
  if (cp.CodecType() == ffmpeg::CodecTypeVideo && of.NeedsConstantFrameRate()) {
    for (const ffmpeg::Rational rate :
         {is.GuessedFrameRate(), is.AvgFrameRate(), is.RFrameRate()}) {
      if (rate.num > 0 && rate.den > 0) {
        return ffmpeg::Rational{rate.den, rate.num};
      }
    }
  }
  return is.TimeBase();
}

}  // namespace

std::optional<Attachment> AttachmentOf(ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                                       const ffmpeg::OutputFormat& of) {
  if ((is.Disposition() & ffmpeg::DispositionAttachedPic) == 0 || of.Name() != "matroska" ||
      is.AttachedPicture().empty()) {
    return std::nullopt;
  }
  if (cp.CodecName() == "mjpeg") {
    return Attachment{"cover.jpg", "image/jpeg"};
  }
  if (cp.CodecName() == "png") {
    return Attachment{"cover.png", "image/png"};
  }
  return std::nullopt;
}

std::optional<ffmpeg::CodecParameters> SoundOf(const ffmpeg::FormatContext& ic,
                                               const std::vector<bool>& noPackets) {
  for (const ffmpeg::Stream s : ic.Streams()) {
    const auto idx = static_cast<size_t>(s.Index());
    const std::optional<ffmpeg::CodecParameters> cp = s.CodecParameters();
    if (cp && cp->CodecType() == ffmpeg::CodecTypeAudio && !IsDeadAudio(*cp) &&
        !(idx < noPackets.size() && noPackets[idx])) {
      return cp;
    }
  }
  return std::nullopt;
}

std::vector<bool> AudioOfOtherPrograms(const ffmpeg::FormatContext& ic) {
  const std::vector<ffmpeg::Stream> streams = ic.Streams();
  std::vector<bool> other(streams.size(), false);
  const auto typeOf = [](ffmpeg::Stream s) {
    const std::optional<ffmpeg::CodecParameters> cp = s.CodecParameters();
    return cp ? cp->CodecType() : ffmpeg::CodecType{-1};
  };
  std::vector<int> videoPrograms;
  for (const ffmpeg::Stream s : streams) {
    if (typeOf(s) == ffmpeg::CodecTypeVideo &&
        (s.Disposition() & ffmpeg::DispositionAttachedPic) == 0) {
      videoPrograms = ic.ProgramsOf(s.Index());
      break;
    }
  }
  const auto shares = [&](ffmpeg::Stream s) {
    for (const int id : ic.ProgramsOf(s.Index())) {
      if (std::find(videoPrograms.begin(), videoPrograms.end(), id) != videoPrograms.end()) {
        return true;
      }
    }
    return false;
  };
  bool anyShares = false;
  for (const ffmpeg::Stream s : streams) {
    anyShares = anyShares || (typeOf(s) == ffmpeg::CodecTypeAudio && shares(s));
  }
  if (!anyShares) {
    return other;
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    other[i] = typeOf(streams[i]) == ffmpeg::CodecTypeAudio && !shares(streams[i]);
  }
  return other;
}

RoutePlan PlanRoute(ffmpeg::Stream is, ffmpeg::CodecParameters cp, const ffmpeg::OutputFormat& of,
                    std::string_view outputURL, const StreamFacts& facts) {
  RoutePlan plan;
  const bool unwrapsLatm = TakesUnwrappedLatm(cp, of, outputURL);
  plan.choice = ChooseStream(is, cp, of, outputURL, facts, unwrapsLatm);
  if (plan.choice == Choice::CopyAsAttachment) {
    plan.attachment = AttachmentOf(is, cp, of);
  }
  if (plan.choice != Choice::Copy) {
    return plan;
  }
  if (unwrapsLatm) {
    plan.filter = UnwrapLatm{};
    plan.times = KeepTimes{};
  } else if (NeedsUnpacking(cp, of)) {
    // AVI stores decode times only, and its readers fill in presentation
    // times for some frames at most: every unpacked frame gets them from
    // the frame types.
    plan.filter = UnpackFrames{};
    plan.times = TimesFromFrameTypes{};
  } else if (const std::string_view startCodes = of.StartCodeFilter(cp); !startCodes.empty()) {
    plan.filter = StartCodes{startCodes};
    plan.times = KeepTimes{};
  } else {
    plan.filter = NoFilter{};
    plan.times = TimesOf(is, cp, of);
  }
  // Start codes come with the configuration in band already.
  if (!std::holds_alternative<StartCodes>(plan.filter)) {
    plan.configurationFilter = of.ConfigurationFilter(cp);
  }
  plan.dropDamaged = cp.CodecType() == ffmpeg::CodecTypeVideo;
  plan.newConfigurations = facts.newConfigurations;
  // An audio frame cut short is the fragment gate's: some decoders play it.
  plan.lastMayBeCut = plan.dropDamaged && facts.endTellsCut;
  plan.dropFragments = MayHoldFragments(is, cp);
  plan.clearBlockAlign = cp.FramesVaryInSize();
  plan.durationsFromFrames = cp.CodecType() == ffmpeg::CodecTypeAudio &&
                             facts.audioWithoutDurations && cp.SampleRate() > 0;
  plan.timeBase = TimeBaseOf(is, cp, of);
  return plan;
}

std::vector<std::string> ContainersStoring(ffmpeg::CodecParameters cp, std::string_view outputURL) {
  // Asked of writers that write where the output goes: on a pipe, those
  // that need no seeking back.
  const std::string prefix = ffmpeg::OutputSeeks(outputURL) ? "x." : "pipe:x.";
  std::vector<std::string> containers;
  for (const char* extension : {"mkv", "webm", "mp4", "mov", "ts", "flv", "avi", "ogg"}) {
    const std::string name = prefix + extension;
    if (const std::optional<ffmpeg::OutputFormat> of = ffmpeg::GuessFormat("", name);
        of && of->Stores(cp, name) == ffmpeg::CodecStorage::Stored) {
      containers.emplace_back(extension);
    }
  }
  return containers;
}

}  // namespace remux
