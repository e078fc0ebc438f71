// What the set-up decides for each stream, over the streams of the
// container matrix's fixtures and the containers that need a decision of
// their own: which streams are copied, which filter and which source of
// presentation times each gets, what is dropped, and the time base
// proposed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "remux/plan.h"
#include "support.h"

namespace {

using testing_support::OpenFixture;

enum class FilterKind { None, Unpack, StartCodes, UnwrapLatm };
enum class TimesKind { Keep, FrameTypes, MissingFromFrameTypes, OrderCounts };

FilterKind KindOf(const remux::FilterRule& rule) {
  if (std::holds_alternative<remux::UnpackFrames>(rule)) {
    return FilterKind::Unpack;
  }
  if (std::holds_alternative<remux::UnwrapLatm>(rule)) {
    return FilterKind::UnwrapLatm;
  }
  return std::holds_alternative<remux::StartCodes>(rule) ? FilterKind::StartCodes
                                                         : FilterKind::None;
}

TimesKind KindOf(const remux::TimesRule& rule) {
  if (std::holds_alternative<remux::TimesFromFrameTypes>(rule)) {
    return TimesKind::FrameTypes;
  }
  if (std::holds_alternative<remux::MissingTimesFromFrameTypes>(rule)) {
    return TimesKind::MissingFromFrameTypes;
  }
  if (std::holds_alternative<remux::TimesFromOrderCounts>(rule)) {
    return TimesKind::OrderCounts;
  }
  return TimesKind::Keep;
}

TEST(Plans, EveryDecisionForTheMatrixStreams) {
  using C = remux::Choice;
  using F = FilterKind;
  using T = TimesKind;
  struct Case {
    const char* fixture;
    int stream;
    const char* output;
    bool audioTaken;
    C choice;
    F filter;
    T times;
    bool dropDamaged;
    bool dropFragments;
    bool clearBlockAlign;
    bool frameTicks;  // the time base is one tick per frame, not the stream's
  };
  const Case cases[] = {
      // H.264 and AAC from MP4: copied as they are, but into AVI, which
      // takes start codes and one tick per frame.
      {"av.mp4", 0, "x.mkv", false, C::Copy, F::None, T::Keep, true, false, false, false},
      {"av.mp4", 0, "x.ts", false, C::Copy, F::None, T::Keep, true, false, false, false},
      {"av.mp4", 0, "x.avi", false, C::Copy, F::StartCodes, T::Keep, true, false, false, true},
      {"hevc_aac.mkv", 0, "x.avi", false, C::Copy, F::None, T::Keep, true, false, false, true},
      {"av.mp4", 1, "x.mkv", false, C::Copy, F::None, T::Keep, false, false, true, false},
      {"av.mp4", 1, "x.mkv", true, C::SkipDuplicate, F::None, T::Keep, false, false, false, false},
      // Packed MPEG-4 Part 2: unpacked and timed from its frame types,
      // except into AVI; its AC-3, which AVI chunks cut anywhere, loses the
      // pieces that hold no whole frame.
      {"mpeg4_packed.avi", 0, "x.mp4", false, C::Copy, F::Unpack, T::FrameTypes, true, false, false,
       false},
      {"mpeg4_packed.avi", 0, "x.mkv", false, C::Copy, F::Unpack, T::FrameTypes, true, false, false,
       false},
      {"mpeg4_packed.avi", 0, "x.avi", false, C::Copy, F::None, T::Keep, true, false, false, true},
      {"mpeg4_packed.avi", 1, "x.mkv", false, C::Copy, F::None, T::Keep, false, true, true, false},
      {"mpeg4_mp3.avi", 1, "x.mp4", false, C::Copy, F::None, T::Keep, false, true, true, false},
      // An MP3 file's reader finds the frames with the parser too; TS
      // frames MPEG audio in PES packets.
      {"audio.mp3", 0, "x.mka", false, C::Copy, F::None, T::Keep, false, true, true, false},
      // AAC as ADTS, whose recording may begin inside a frame; LATM
      // unwrapped for a container that stores plain AAC only.
      {"av.ts", 1, "x.mkv", false, C::Copy, F::None, T::Keep, false, true, true, false},
      {"latm.ts", 1, "x.mkv", false, C::Copy, F::UnwrapLatm, T::Keep, false, false, false, false},
      {"latm.ts", 1, "x.mp4", false, C::Copy, F::UnwrapLatm, T::Keep, false, false, false, false},
      {"latm.ts", 1, "x.ts", false, C::Copy, F::None, T::Keep, false, false, false, false},
      // Raw H.264 and HEVC: times from order counts, but into AVI; MPEG-2
      // from MPEG-PS: the missing times from frame types.
      {"rp.h264", 0, "x.mkv", false, C::Copy, F::None, T::OrderCounts, true, false, false, false},
      {"rp.hevc", 0, "x.mp4", false, C::Copy, F::None, T::OrderCounts, true, false, false, false},
      {"rp.h264", 0, "x.avi", false, C::Copy, F::None, T::Keep, true, false, false, true},
      {"rp.vob", 0, "x.mkv", false, C::Copy, F::None, T::MissingFromFrameTypes, true, false, false,
       false},
      // What a container cannot store, a dead audio PID, and streams that
      // are neither video nor audio. Cover art is the header's to judge.
      {"tl_vp9opus.webm", 0, "x.ts", false, C::SkipNotStored, F::None, T::Keep, false, false, false,
       false},
      {"tl_vp9opus.webm", 1, "x.ts", false, C::Copy, F::None, T::Keep, false, false, true, false},
      {"tl_deadaudio.ts", 1, "x.mkv", false, C::SkipNoData, F::None, T::Keep, false, false, false,
       false},
      {"tl_deadaudio.ts", 2, "x.mkv", false, C::Copy, F::None, T::Keep, false, false, true, false},
      {"kinds.mov", 2, "x.mkv", false, C::Ignore, F::None, T::Keep, false, false, false, false},
      {"kinds.mov", 3, "x.mkv", false, C::Ignore, F::None, T::Keep, false, false, false, false},
      {"cover.m4a", 1, "x.mp3", false, C::Copy, F::None, T::Keep, true, false, false, false},
      // Matroska stores cover art as an attachment.
      {"cover.m4a", 1, "x.mkv", false, C::CopyAsAttachment, F::None, T::Keep, false, false, false,
       false},
      {"cover.m4a", 1, "x.mka", false, C::CopyAsAttachment, F::None, T::Keep, false, false, false,
       false},
      // A writer of audio files takes no video but cover art; one of
      // pictures is no audio writer.
      {"av.mp4", 0, "x.mka", false, C::SkipAudioOnlyOutput, F::None, T::Keep, false, false, false,
       false},
      {"av.mp4", 0, "x.wav", false, C::SkipAudioOnlyOutput, F::None, T::Keep, false, false, false,
       false},
      {"av.mp4", 1, "x.mka", false, C::Copy, F::None, T::Keep, false, false, true, false},
      // MP4 under an audio file's name is an audio file; .m4v, from the same
      // writer, is not.
      {"av.mp4", 0, "x.m4a", false, C::SkipAudioOnlyOutput, F::None, T::Keep, false, false, false,
       false},
      {"av.mp4", 0, "x.M4B", false, C::SkipAudioOnlyOutput, F::None, T::Keep, false, false, false,
       false},
      {"av.mp4", 0, "x.m4v", false, C::Copy, F::None, T::Keep, true, false, false, false},
      {"av.mp4", 1, "x.m4a", false, C::Copy, F::None, T::Keep, false, false, true, false},
      {"cover.m4a", 1, "x.flac", false, C::Copy, F::None, T::Keep, true, false, false, false},
      {"mjpeg.avi", 0, "x%03d.jpg", false, C::Copy, F::None, T::Keep, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " stream " + std::to_string(c.stream) + " -> " +
                 c.output);
    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    const ffmpeg::Stream is = ic.Streams().at(static_cast<size_t>(c.stream));
    const ffmpeg::OutputFormat of = *ffmpeg::GuessFormat("", c.output);
    const remux::RoutePlan plan =
        remux::PlanRoute(is, *is.CodecParameters(), of, c.output,
                         {.audioTaken = c.audioTaken,
                          .noPackets = ic.StreamsWithoutPackets().at(static_cast<size_t>(c.stream)),
                          .sound = remux::SoundOf(ic, ic.StreamsWithoutPackets())});
    EXPECT_EQ(plan.choice, c.choice);
    if (c.choice != C::Copy) {
      remux::RoutePlan none;
      none.choice = c.choice;
      // The cover of the only fixture stored as an attachment is a PNG.
      if (c.choice == C::CopyAsAttachment) {
        none.attachment = remux::Attachment{"cover.png", "image/png"};
      }
      EXPECT_EQ(plan, none) << "a stream not copied gets no decision but its attachment";
      continue;
    }
    EXPECT_EQ(KindOf(plan.filter), c.filter);
    EXPECT_EQ(KindOf(plan.times), c.times);
    EXPECT_EQ(plan.dropDamaged, c.dropDamaged);
    EXPECT_EQ(plan.dropFragments, c.dropFragments);
    EXPECT_EQ(plan.clearBlockAlign, c.clearBlockAlign);
    if (c.frameTicks) {
      const ffmpeg::Rational rate = is.GuessedFrameRate();
      EXPECT_EQ(plan.timeBase, (ffmpeg::Rational{rate.den, rate.num}));
    } else {
      EXPECT_EQ(plan.timeBase, is.TimeBase());
    }
  }
}

// The parameters of each rule come from the stream: the reorder delay that
// probing found, and a second in the packets' time base as the longest
// step of an MPEG-2 clock; the filter named for the codec.
// New decoder configurations are looked for only where the input's reader
// hands them over (FLV), and the cut end only in the stream the file ends
// inside: elsewhere the stages that watch for them cost nothing.
TEST(Plans, FactsOfTheInputTurnOnTheirStages) {
  for (const auto& [fixture, sends] :
       {std::pair{"restart.flv", true}, std::pair{"av.mp4", false}, std::pair{"av.ts", false}}) {
    SCOPED_TRACE(fixture);
    ffmpeg::FormatContext ic = OpenFixture(fixture);
    EXPECT_EQ(ic.SendsNewConfigurations(), sends);
    const ffmpeg::Stream is = ic.Streams()[0];
    const remux::RoutePlan plan =
        remux::PlanRoute(is, *is.CodecParameters(), *ffmpeg::GuessFormat("", "x.mkv"), "x.mkv",
                         {.newConfigurations = ic.SendsNewConfigurations()});
    EXPECT_EQ(plan.newConfigurations, sends);
    EXPECT_FALSE(plan.lastMayBeCut);
  }
  // The end tells, once read, which stream it cut (probing may read a
  // small file to its end).
  ffmpeg::FormatContext cut = OpenFixture("ts_cut.ts");
  ASSERT_TRUE(cut.TellsCutAtEnd());
  for (int i = 0; i < 2; ++i) {
    const ffmpeg::Stream is = cut.Streams().at(static_cast<size_t>(i));
    const remux::RoutePlan plan =
        remux::PlanRoute(is, *is.CodecParameters(), *ffmpeg::GuessFormat("", "x.mkv"), "x.mkv",
                         {.endTellsCut = cut.TellsCutAtEnd()});
    // Only video drops its cut frame; audio's is the fragment gate's.
    EXPECT_EQ(plan.lastMayBeCut, i == 0);
  }
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!cut.ReadPacket(pkt)) {
  }
  EXPECT_EQ(cut.StreamCutAtEnd(), 0);
  EXPECT_FALSE(OpenFixture("av.mp4").TellsCutAtEnd());
}

TEST(Plans, RuleParametersComeFromTheStream) {
  {
    ffmpeg::FormatContext ic = OpenFixture("rp.h264");
    const ffmpeg::Stream is = ic.Streams()[0];
    const remux::RoutePlan plan =
        remux::PlanRoute(is, *is.CodecParameters(), *ffmpeg::GuessFormat("", "x.mkv"), "x.mkv");
    EXPECT_EQ(plan.times, remux::TimesRule(remux::TimesFromOrderCounts{2}));
  }
  {
    ffmpeg::FormatContext ic = OpenFixture("rp.vob");
    const ffmpeg::Stream is = ic.Streams()[0];
    ASSERT_EQ(is.TimeBase(), (ffmpeg::Rational{1, 90000}));
    const remux::RoutePlan plan =
        remux::PlanRoute(is, *is.CodecParameters(), *ffmpeg::GuessFormat("", "x.mkv"), "x.mkv");
    EXPECT_EQ(plan.times, remux::TimesRule(remux::MissingTimesFromFrameTypes{90000}));
  }
  for (const auto& [fixture, filter] : {std::pair{"av.mp4", "h264_mp4toannexb"}}) {
    SCOPED_TRACE(fixture);
    ffmpeg::FormatContext ic = OpenFixture(fixture);
    const ffmpeg::Stream is = ic.Streams()[0];
    const remux::RoutePlan plan =
        remux::PlanRoute(is, *is.CodecParameters(), *ffmpeg::GuessFormat("", "x.avi"), "x.avi");
    EXPECT_EQ(plan.filter, remux::FilterRule(remux::StartCodes{filter}));
  }
}

// Where a stream that the chosen container cannot store can go, as the
// common containers' writers answer (the series differ in a few: FLV
// stores more codecs from FFmpeg 6.1 on).
TEST(Plans, ContainersThatStoreACodec) {
  struct Case {
    const char* fixture;
    int stream;
    std::vector<std::string> stored;
    std::vector<std::string> notStored;
  };
  const Case cases[] = {
      // The QuickTime writer takes VP9 in MP4 only.
      {"tl_vp9opus.webm", 0, {"mkv", "webm", "mp4"}, {"mov", "ts", "ogg"}},
      {"latm.ts", 1, {"ts"}, {"mkv", "webm", "mp4", "mov", "avi", "ogg"}},
      {"av.mp4", 0, {"mkv", "mp4", "mov", "ts", "flv", "avi"}, {"webm", "ogg"}},
      {"av.mp4", 1, {"mkv", "mp4", "mov", "ts", "flv", "avi"}, {"webm", "ogg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    const ffmpeg::Stream is = ic.Streams().at(static_cast<size_t>(c.stream));
    const std::vector<std::string> containers = remux::ContainersStoring(*is.CodecParameters());
    const auto has = [&containers](const std::string& name) {
      return std::find(containers.begin(), containers.end(), name) != containers.end();
    };
    for (const std::string& name : c.stored) {
      EXPECT_TRUE(has(name)) << name;
    }
    for (const std::string& name : c.notStored) {
      EXPECT_FALSE(has(name)) << name;
    }
  }
}

// Which audio streams are another program's: only where the first video
// stream's program has audio of its own.
TEST(Plans, AudioOfOtherPrograms) {
  struct Case {
    const char* fixture;
    std::vector<bool> other;
  };
  const Case cases[] = {
      {"radio_tv.ts", {true, false, false}},  // radio first, then the TV service
      {"av.ts", {false, false}},              // one program
      {"tl_deadaudio.ts", {false, false, false}},
      {"av.mkv", {false, false}},  // no programs at all
      {"audio.flac", {false}},     // no video
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    EXPECT_EQ(remux::AudioOfOtherPrograms(ic), c.other);
  }
}

}  // namespace
