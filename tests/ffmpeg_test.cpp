#include "ffmpeg/ffmpeg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/bsf.h"
#include "ffmpeg/log.h"
#include "ffmpeg/packet.h"
#include "support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using testing_support::Fixture;
using testing_support::OpenFixture;
using testing_support::TempDir;

TEST(EmptyHandles, ReturnTheirSentinel) {
  TempDir dir;
  const std::string outputPath = dir.Path("never.mkv");
  ffmpeg::FormatContext ctx;
  ffmpeg::OutputFormatContext out;
  ffmpeg::Packet pkt;
  ffmpeg::Stream stream;
  struct Case {
    const char* name;
    ffmpeg::Error err;
    const ffmpeg::Sentinel& want;
  } cases[] = {
      {"FindStreamInfo", ctx.FindStreamInfo(), ffmpeg::ErrInvalidInput},
      {"ReadPacket", ctx.ReadPacket(pkt), ffmpeg::ErrInvalidInput},
      {"WritePacket", ctx.WritePacket(pkt), ffmpeg::ErrInvalidOutput},
      {"AddStream", out.AddStream().err, ffmpeg::ErrInvalidOutput},
      {"OpenOutput", out.OpenOutput(outputPath), ffmpeg::ErrInvalidOutput},
      {"WriteHeader", out.WriteHeader(), ffmpeg::ErrInvalidOutput},
      {"WriteTrailer", out.WriteTrailer(), ffmpeg::ErrInvalidOutput},
      {"CloseOutput", out.CloseOutput(), ffmpeg::ErrInvalidOutput},
      {"SetCodecParameters on an empty stream",
       stream.SetCodecParameters(ffmpeg::CodecParametersFromC(nullptr)), ffmpeg::ErrInvalidCodec},
      {"SetCodecParameters without parameters", stream.SetCodecParameters(std::nullopt),
       ffmpeg::ErrInvalidCodec},
      {"SetMaxDelay", out.SetMaxDelay(700000), ffmpeg::ErrInvalidOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.err == c.want) << c.err.Text();
  }
  EXPECT_FALSE(std::filesystem::exists(outputPath));
}

TEST(EmptyHandles, ReadAsZeroAndIgnoreChanges) {
  ffmpeg::FormatContext ctx;
  EXPECT_FALSE(ctx);
  EXPECT_EQ(ctx.NbStreams(), 0);
  EXPECT_TRUE(ctx.Streams().empty());
  EXPECT_FALSE(ctx.DurationSeconds().has_value());
  EXPECT_FALSE(ctx.StartTimeSeconds().has_value());
  EXPECT_EQ(ffmpeg::OutputFormatContext{}.BytesWritten(), 0);
  testing::internal::CaptureStderr();
  ctx.DumpFormat(0, "nothing", false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ctx.Free();
  ctx.Free();

  ffmpeg::Stream stream;
  EXPECT_EQ(stream.Index(), -1);
  EXPECT_FALSE(stream.CodecParameters().has_value());
  stream.SetTimeBase({1, 25});
  EXPECT_EQ(stream.TimeBase(), (ffmpeg::Rational{0, 0}));
  stream.SetAvgFrameRate({25, 1});
  EXPECT_EQ(stream.AvgFrameRate(), (ffmpeg::Rational{0, 0}));
  EXPECT_EQ(stream.GuessedFrameRate(), (ffmpeg::Rational{0, 0}));
  stream.SetSampleAspectRatio({16, 11});
  EXPECT_EQ(stream.SampleAspectRatio(), (ffmpeg::Rational{0, 0}));
  EXPECT_EQ(ffmpeg::OutputFormatContext{}.MaxDelay(), -1);

  // Parameters that are present but empty read as video, the library's 0.
  ffmpeg::CodecParameters cp = ffmpeg::CodecParametersFromC(nullptr);
  EXPECT_EQ(cp.CodecType(), ffmpeg::CodecTypeVideo);
  cp.SetCodecTag(42);
  EXPECT_EQ(cp.CodecTag(), 0u);
  EXPECT_EQ(cp.SampleAspectRatio(), (ffmpeg::Rational{0, 0}));
  cp.SetBlockAlign(1152);
  EXPECT_EQ(cp.BlockAlign(), 0);
  EXPECT_FALSE(cp.FramesVaryInSize());

  ffmpeg::Packet pkt;
  EXPECT_EQ(pkt.StreamIndex(), -1);
  pkt.SetStreamIndex(3);
  EXPECT_EQ(pkt.StreamIndex(), -1);
  EXPECT_EQ(pkt.Size(), 0);
  EXPECT_EQ(pkt.Flags(), 0);
  EXPECT_FALSE(pkt.TimeSeconds({1, 1000}).has_value());
  pkt.Unref();
  pkt.RescaleTimestamps({1, 1000}, {1, 90000});
  pkt.Free();
  pkt.Free();

  EXPECT_EQ(ffmpeg::OutputFormat{}.Name(), "");
}

TEST(OpenInput, MissingFileFailsAndEmptiesTheHandle) {
  ffmpeg::FormatContext ic = ffmpeg::AllocFormatContext();
  ASSERT_TRUE(ic);
  const ffmpeg::Error err = ic.OpenInput("/nonexistent/input.mp4");
  ASSERT_NE(err.AsFFmpegError(), nullptr);
  EXPECT_EQ(err.AsFFmpegError()->Op, "OpenInput");
  EXPECT_EQ(err.AsFFmpegError()->Code, -2);
  EXPECT_EQ(err.Text(), "OpenInput: failed to open input (code: -2)");
  EXPECT_FALSE(ic);
  EXPECT_TRUE(ic.FindStreamInfo() == ffmpeg::ErrInvalidInput);
  ic.Free();
}

// Three failures in a row on one handle: each error keeps the code of its
// own failure after the later ones.
TEST(OpenInput, EachFailureIsItsOwnRecord) {
  TempDir dir;
  const std::string notes = dir.Path("notes.txt");
  std::ofstream(notes) << "A note in plain text, not a media file.\n";
  ffmpeg::FormatContext ic;
  const ffmpeg::Error missing = ic.OpenInput("/nonexistent/input.mp4");
  const ffmpeg::Error notMedia = ic.OpenInput(notes);
  const ffmpeg::Error directory = ic.OpenInput("/");
  struct Case {
    const char* name;
    const ffmpeg::Error& err;
    int code;
  } cases[] = {
      {"missing", missing, AVERROR(ENOENT)},
      {"not media", notMedia, AVERROR_INVALIDDATA},
      {"directory", directory, AVERROR(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.err.AsFFmpegError(), nullptr);
    EXPECT_EQ(c.err.AsFFmpegError()->Code, c.code);
    EXPECT_EQ(c.err.Text(),
              "OpenInput: failed to open input (code: " + std::to_string(c.code) + ")");
  }
  EXPECT_FALSE(ic);
}

TEST(OpenInput, AllocatesForAnEmptyHandle) {
  ffmpeg::FormatContext ic;
  ASSERT_FALSE(ic.OpenInput(Fixture("av.mp4")));
  EXPECT_TRUE(ic);
  EXPECT_FALSE(ic.FindStreamInfo());
  EXPECT_EQ(ic.NbStreams(), 2);
}

TEST(Streams, ListsEveryStreamWithTypeAndTimeBase) {
  const ffmpeg::FormatContext ic = OpenFixture("kinds.mov");
  const std::vector<ffmpeg::Stream> streams = ic.Streams();
  ASSERT_EQ(streams.size(), 4u);
  ASSERT_EQ(ic.NbStreams(), 4);
  const ffmpeg::CodecType want[] = {ffmpeg::CodecTypeVideo, ffmpeg::CodecTypeAudio,
                                    ffmpeg::CodecTypeSubtitle, AVMEDIA_TYPE_DATA};
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(streams[i].ptr, ic.CPtr()->streams[i]);
    EXPECT_EQ(streams[i].Index(), static_cast<int>(i));
    ASSERT_TRUE(streams[i].CodecParameters().has_value());
    EXPECT_EQ(streams[i].CodecParameters()->CodecType(), want[i]);
  }
  // Time bases the MOV writer chose for 25 fps video and 44.1 kHz audio.
  EXPECT_EQ(streams[0].TimeBase(), (ffmpeg::Rational{1, 12800}));
  EXPECT_EQ(streams[1].TimeBase(), (ffmpeg::Rational{1, 44100}));
  EXPECT_EQ(streams[0].AvgFrameRate(), (ffmpeg::Rational{25, 1}));
}

TEST(GuessFormat, ChoosesByExtension) {
  struct Case {
    const char* filename;
    const char* muxer;  // null: none
  } cases[] = {
      {"out.flv", "flv"}, {"out.mkv", "matroska"},     {"dir/out.ts", "mpegts"},
      {"out.mp4", "mp4"}, {"out.unknownext", nullptr}, {"noextension", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    const std::optional<ffmpeg::OutputFormat> of = ffmpeg::GuessFormat("", c.filename);
    if (c.muxer == nullptr) {
      EXPECT_FALSE(of.has_value());
    } else {
      ASSERT_TRUE(of.has_value());
      EXPECT_EQ(of->Name(), c.muxer);
    }
  }
  // A short name wins over the extension.
  EXPECT_EQ(ffmpeg::GuessFormat("matroska", "out.flv")->Name(), "matroska");
}

TEST(AllocOutputContext, ChoosesFromTheNameOrFails) {
  auto [fromName, err] = ffmpeg::AllocOutputContext("out.flv", std::nullopt);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(fromName);
  EXPECT_STREQ(fromName.CPtr()->oformat->name, "flv");

  auto [explicitFormat, err2] =
      ffmpeg::AllocOutputContext("out.flv", ffmpeg::GuessFormat("", "x.mkv"));
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_STREQ(explicitFormat.CPtr()->oformat->name, "matroska");

  auto [none, err3] = ffmpeg::AllocOutputContext("out.unknownext", std::nullopt);
  EXPECT_FALSE(none);
  ASSERT_NE(err3.AsFFmpegError(), nullptr);
  EXPECT_EQ(err3.AsFFmpegError()->Op, "AllocOutputContext");
  EXPECT_LT(err3.AsFFmpegError()->Code, 0);
  EXPECT_EQ(err3.Text().rfind("AllocOutputContext: failed to allocate output context (code: -", 0),
            0u);
}

TEST(AddStream, NumbersStreamsInOrder) {
  auto [ofc, err] = ffmpeg::AllocOutputContext("out.mkv", std::nullopt);
  ASSERT_FALSE(err);
  for (int want = 0; want < 3; ++want) {
    auto [os, addErr] = ofc.AddStream();
    ASSERT_FALSE(addErr);
    EXPECT_EQ(os.Index(), want);
  }
  EXPECT_EQ(ofc.NbStreams(), 3);
}

TEST(OutputFormat, CodecTagsAndConstantRates) {
  const ffmpeg::FormatContext ic = OpenFixture("av.mp4");
  const ffmpeg::CodecParameters h264 = *ic.Streams()[0].CodecParameters();
  const ffmpeg::CodecParameters aac = *ic.Streams()[1].CodecParameters();
  ASSERT_EQ(h264.CodecTag(), MKTAG('a', 'v', 'c', '1'));
  ASSERT_EQ(aac.CodecTag(), MKTAG('m', 'p', '4', 'a'));
  struct Case {
    const char* filename;
    bool keepsAvc1;
    bool keepsMp4a;
    bool constantRate;
    bool codecDelay;  // stores an audio codec delay
    bool equalTimes;  // takes a decoding time equal to the previous one
  } cases[] = {
      {"x.mp4", true, true, false, false, false},   // its own tags
      {"x.mov", true, true, false, false, false},   //
      {"x.ts", true, true, false, false, false},    // no tag table at all
      {"x.flv", false, false, false, false, true},  // FLV numbers its codecs
      {"x.mkv", true, false, false, true, true},    // knows avc1, another tag for AAC
      {"x.webm", true, true, false, true, true},    // no tag table
      {"x.avi", true, false, true, false, false},   // AVI stores one rate per stream
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    const ffmpeg::OutputFormat of = *ffmpeg::GuessFormat("", c.filename);
    EXPECT_EQ(of.AcceptsCodecTag(h264), c.keepsAvc1);
    EXPECT_EQ(of.AcceptsCodecTag(aac), c.keepsMp4a);
    EXPECT_EQ(of.NeedsConstantFrameRate(), c.constantRate);
    EXPECT_EQ(of.StoresCodecDelay(), c.codecDelay);
    EXPECT_EQ(of.AcceptsEqualTimestamps(), c.equalTimes);
    EXPECT_TRUE(!of.ShiftsForCodecDelay() || c.codecDelay);
  }
}

// What the writer does with an Opus stream's pre-skip, tried on the library
// in use: the packet written at 0 reads back at 0 where the writer moves it
// on by the delay it stores, and the delay early where it does not.
TEST(OutputFormat, CodecDelayReadsBackAsTheWriterSays) {
  for (const char* extension : {"mkv", "webm"}) {
    SCOPED_TRACE(extension);
    ffmpeg::FormatContext ic = OpenFixture("tl_vp9opus.webm");
    const ffmpeg::Stream is = ic.Streams().at(1);
    const ffmpeg::CodecParameters opus = *is.CodecParameters();
    ASSERT_EQ(opus.InitialPadding(), 312);
    TempDir dir;
    const std::string path = dir.Path(std::string("opus.") + extension);
    auto [ofc, err] = ffmpeg::AllocOutputContext(path, std::nullopt);
    ASSERT_FALSE(err);
    auto [os, addErr] = ofc.AddStream();
    ASSERT_FALSE(addErr);
    ASSERT_FALSE(os.SetCodecParameters(opus));
    os.SetTimeBase(is.TimeBase());
    ASSERT_FALSE(ofc.OpenOutput(path));
    ASSERT_FALSE(ofc.WriteHeader());
    ffmpeg::Packet pkt = ffmpeg::AllocPacket();
    int64_t pts = 0;
    for (int written = 0; written < 5 && !ic.ReadPacket(pkt);) {
      if (pkt.StreamIndex() != 1) {
        pkt.Unref();
        continue;
      }
      pkt.SetStreamIndex(0);
      pkt.SetTimestamps({pts, pts, 20, pkt.Flags()});
      pkt.RescaleTimestamps({1, 1000}, os.TimeBase());
      ASSERT_FALSE(ofc.WritePacket(pkt));
      pts += 20;
      ++written;
    }
    ASSERT_FALSE(ofc.WriteTrailer());
    ASSERT_FALSE(ofc.CloseOutput());
    ofc.Free();

    const bool shifts = ffmpeg::GuessFormat("", path)->ShiftsForCodecDelay();
    ffmpeg::FormatContext back = ffmpeg::AllocFormatContext();
    ASSERT_FALSE(back.OpenInput(path));
    ASSERT_FALSE(back.FindStreamInfo());
    ASSERT_FALSE(back.ReadPacket(pkt));
    const ffmpeg::Rational ms{1, 1000};
    pkt.RescaleTimestamps(back.Streams()[0].TimeBase(), ms);
    EXPECT_EQ(pkt.Pts(), shifts ? 0 : -7) << "6.5 ms of pre-skip, in milliseconds";
  }
}

TEST(Packets, ReadToTheEndOfInput) {
  ffmpeg::FormatContext ic = OpenFixture("av.mp4");
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  ASSERT_TRUE(pkt);
  std::map<int, long> counts;
  ffmpeg::Error err;
  while (!(err = ic.ReadPacket(pkt))) {
    EXPECT_GT(pkt.Size(), 0);
    ++counts[pkt.StreamIndex()];
    pkt.Unref();
    EXPECT_EQ(pkt.Size(), 0);
  }
  EXPECT_TRUE(ffmpeg::IsEndOfFile(err));
  ASSERT_NE(err.AsFFmpegError(), nullptr);
  EXPECT_EQ(err.AsFFmpegError()->Op, "ReadPacket");
  EXPECT_EQ(err.AsFFmpegError()->Code, AVERROR_EOF);
  EXPECT_EQ(err.Text(),
            "ReadPacket: failed to read packet (code: " + ffmpeg::itoa(AVERROR_EOF) + ")");

  const auto probed = testing_support::Probe(Fixture("av.mp4"));
  ASSERT_EQ(probed.size(), 2u);
  EXPECT_EQ(counts[0], probed[0].packets);
  EXPECT_EQ(counts[1], probed[1].packets);
  // Reading past the end keeps reporting the end.
  EXPECT_TRUE(ffmpeg::IsEndOfFile(ic.ReadPacket(pkt)));
  pkt.Free();
  pkt.Free();
  EXPECT_TRUE(ic.ReadPacket(pkt) == ffmpeg::ErrInvalidInput);
}

TEST(Packets, StreamIndexAndTimestamps) {
  ffmpeg::FormatContext ic = OpenFixture("av.mp4");
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  do {
    ASSERT_FALSE(ic.ReadPacket(pkt));
  } while (pkt.StreamIndex() != 0 || pkt.CPtr()->pts <= 0);
  EXPECT_TRUE(pkt.Flags() == 0 || pkt.Flags() == AV_PKT_FLAG_KEY);
  pkt.SetStreamIndex(5);
  EXPECT_EQ(pkt.StreamIndex(), 5);

  // 25 fps video in 1/12800 ticks: 512 ticks a frame.
  const int64_t pts = pkt.CPtr()->pts;
  const int64_t dts = pkt.CPtr()->dts;
  ASSERT_EQ(pkt.CPtr()->duration, 512);
  pkt.RescaleTimestamps({1, 12800}, {1, 1000});
  EXPECT_EQ(pkt.CPtr()->pts, pts * 1000 / 12800);
  EXPECT_EQ(pkt.CPtr()->dts, dts * 1000 / 12800);
  EXPECT_EQ(pkt.CPtr()->duration, 40);

  pkt.CPtr()->pts = AV_NOPTS_VALUE;
  pkt.RescaleTimestamps({1, 1000}, {1, 90000});
  EXPECT_EQ(pkt.CPtr()->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(pkt.CPtr()->duration, 3600);
}

// The packet path hands a packet's data from stage to stage without copying
// it: the receiver takes the data, times and flags, the giver is left blank
// but usable.
TEST(Packets, DataMovesBetweenHandles) {
  ffmpeg::FormatContext ic = OpenFixture("av.mp4");
  ffmpeg::Packet read = ffmpeg::AllocPacket();
  ffmpeg::Packet kept = ffmpeg::AllocPacket();
  ASSERT_FALSE(ic.ReadPacket(read));
  const AVPacket* before = read.CPtr();
  const uint8_t* data = read.CPtr()->data;
  const ffmpeg::PacketTimestamps stamps = read.Timestamps();
  const int size = read.Size();
  const int stream = read.StreamIndex();
  ASSERT_GT(size, 0);

  kept.MoveRefFrom(read);
  EXPECT_EQ(kept.CPtr()->data, data) << "the data is not copied";
  EXPECT_EQ(kept.Size(), size);
  EXPECT_EQ(kept.StreamIndex(), stream);
  EXPECT_EQ(kept.Timestamps().pts, stamps.pts);
  EXPECT_EQ(kept.Timestamps().dts, stamps.dts);
  EXPECT_EQ(kept.Timestamps().flags, stamps.flags);
  EXPECT_EQ(read.CPtr(), before) << "the giver keeps its packet object";
  EXPECT_EQ(read.Size(), 0);
  EXPECT_EQ(read.Pts(), ffmpeg::NoTimestamp);

  // The giver reads again; moving into a packet that holds data drops that.
  ASSERT_FALSE(ic.ReadPacket(read));
  const uint8_t* second = read.CPtr()->data;
  kept.MoveRefFrom(read);
  EXPECT_EQ(kept.CPtr()->data, second);
  EXPECT_EQ(read.Size(), 0);

  // Empty handles and a packet moved into itself change nothing.
  ffmpeg::Packet empty;
  kept.MoveRefFrom(empty);
  empty.MoveRefFrom(kept);
  kept.MoveRefFrom(kept);
  EXPECT_EQ(kept.CPtr()->data, second);
}

// Duration and start as ffprobe reports them, for containers that store a
// duration (MP4, Matroska) and one the library estimates from the file's
// size (MPEG-TS, which also starts late).
// What an MPEG-TS file's bytes tell beyond the demuxer: the stream whose TS
// packet the file ends inside, and the packet where a recording put after
// another begins. Asking leaves the reading where it was: every packet of
// the file still comes.
TEST(TransportStreams, CutEndsAndRecordingStarts) {
  const struct Case {
    const char* fixture;
    int cutStream;
    int recordingStarts;  // video packets that begin a recording after another
  } cases[] = {
      {"av.ts", -1, 0},
      {"ts_cut.ts", 0, 0},
      {"ts_cut_first.ts", 0, 0},
      // The first of the second recording: its counters break and start at
      // 0, after a PAT whose counter does.
      {"tl_joined.ts", -1, 1},
      {"tl_runson.ts", -1, 1},
      {"tl_stepped.ts", -1, 1},
      // Counters break where the signal dropped, but start nothing anew.
      {"dropout.ts", -1, 0},
      // Not MPEG-TS.
      {"av.mp4", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ffmpeg::FormatContext plain = OpenFixture(c.fixture);
    const size_t packets = testing_support::PacketsOfStream(plain, 0).size();

    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    EXPECT_EQ(ic.StreamCutAtEnd(), c.cutStream);
    int starts = 0;
    size_t read = 0;
    ffmpeg::Packet pkt = ffmpeg::AllocPacket();
    while (!ic.ReadPacket(pkt)) {
      if (pkt.StreamIndex() == 0) {
        ++read;
        starts += ic.TsRecordingStartsAt(pkt.Pos()) ? 1 : 0;
      }
    }
    EXPECT_EQ(starts, c.recordingStarts);
    EXPECT_EQ(read, packets);
    EXPECT_FALSE(ic.TsRecordingStartsAt(-1));
  }
  EXPECT_EQ(ffmpeg::FormatContext{}.StreamCutAtEnd(), -1);
  EXPECT_FALSE(ffmpeg::FormatContext{}.TsRecordingStartsAt(0));
}

// Without its parsers where the container frames every stream whole, with
// the field order the H.264 parser would state; with them everywhere else.
TEST(FindStreamInfo, LeavesOutTheParsersOnlyWhereTheContainerFramesEverything) {
  const struct Case {
    const char* fixture;
    bool parsed;             // the first stream has a parser once reading began
    const char* fieldOrder;  // of the first stream, as ffprobe names it
  } cases[] = {
      {"av.mp4", false, "progressive"},
      {"hevc_aac51.mp4", false, nullptr},
      // Interlaced H.264 needs its parser for the field order; the AC-3
      // beside it for its frames.
      {"interlaced_ac3.mp4", true, "tt"},
      // Not MP4 or MOV.
      {"av.ts", true, "progressive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ffmpeg::FormatContext ic = ffmpeg::AllocFormatContext();
    ASSERT_FALSE(ic.OpenInput(Fixture(c.fixture)));
    ASSERT_FALSE(ic.FindStreamInfo(ffmpeg::Parsers::WhereNeeded));
    ffmpeg::Packet pkt = ffmpeg::AllocPacket();
    ASSERT_FALSE(ic.ReadPacket(pkt));
    AVStream* st = ic.CPtr()->streams[0];
    EXPECT_EQ(av_stream_get_parser(st) != nullptr, c.parsed);
    if (c.fieldOrder != nullptr) {
      const AVFieldOrder want =
          std::string_view(c.fieldOrder) == "tt" ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE;
      EXPECT_EQ(st->codecpar->field_order, want);
    }
    // Every packet is read as with the parsers.
    ffmpeg::FormatContext always = OpenFixture(c.fixture);
    std::vector<std::string> parsed = testing_support::PayloadsOfStream(always, 0);
    std::vector<std::string> read = testing_support::PayloadsOfStream(ic, 0);
    read.insert(read.begin(), testing_support::Payload(pkt));
    if (pkt.StreamIndex() != 0) {
      read.erase(read.begin());
    }
    EXPECT_EQ(read, parsed);
  }
}

TEST(Timing, DurationAndStartOfAnInput) {
  for (const char* fixture : {"av.mp4", "av.ts", "frames_250.mkv"}) {
    SCOPED_TRACE(fixture);
    const testing_support::RunResult probe =
        testing_support::Run({"ffprobe", "-v", "error", "-show_entries",
                              "format=duration,start_time", "-of", "csv=p=0", Fixture(fixture)});
    ASSERT_EQ(probe.status, 0) << probe.err;
    const size_t comma = probe.out.find(',');
    ASSERT_NE(comma, std::string::npos) << probe.out;
    const double start = std::stod(probe.out.substr(0, comma));
    const double duration = std::stod(probe.out.substr(comma + 1));
    ffmpeg::FormatContext ic = OpenFixture(fixture);
    ASSERT_TRUE(ic.DurationSeconds().has_value());
    ASSERT_TRUE(ic.StartTimeSeconds().has_value());
    // ffprobe prints microseconds.
    EXPECT_NEAR(*ic.DurationSeconds(), duration, 1e-6);
    EXPECT_NEAR(*ic.StartTimeSeconds(), start, 1e-6);
    EXPECT_GT(*ic.DurationSeconds(), 1.9);
  }
}

// 25 fps video in Matroska's milliseconds: frame n is at n * 40 ms.
TEST(Timing, PacketTimeInSeconds) {
  ffmpeg::FormatContext ic = OpenFixture("frames_250.mkv");
  const ffmpeg::Rational timeBase = ic.Streams()[0].TimeBase();
  ASSERT_EQ(timeBase, (ffmpeg::Rational{1, 1000}));
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  EXPECT_FALSE(pkt.TimeSeconds(timeBase).has_value()) << "a blank packet has no time";
  for (int frame = 0; frame < 250; ++frame) {
    ASSERT_FALSE(ic.ReadPacket(pkt));
    ASSERT_TRUE(pkt.TimeSeconds(timeBase).has_value());
    EXPECT_DOUBLE_EQ(*pkt.TimeSeconds(timeBase), frame * 0.04);
  }
  EXPECT_DOUBLE_EQ(*pkt.TimeSeconds({1, 90000}), 9.96 * 1000 / 90000);
  // Without a decoding time, the presentation time counts.
  pkt.CPtr()->dts = AV_NOPTS_VALUE;
  pkt.CPtr()->pts = 500;
  EXPECT_DOUBLE_EQ(*pkt.TimeSeconds(timeBase), 0.5);
  pkt.CPtr()->pts = AV_NOPTS_VALUE;
  EXPECT_FALSE(pkt.TimeSeconds(timeBase).has_value());
  pkt.CPtr()->dts = 500;
  for (const ffmpeg::Rational unusable : {ffmpeg::Rational{0, 0}, ffmpeg::Rational{1, 0},
                                          ffmpeg::Rational{-1, 1000}, ffmpeg::Rational{1, -1}}) {
    EXPECT_FALSE(pkt.TimeSeconds(unusable).has_value()) << unusable.num << "/" << unusable.den;
  }
}

// The one video stream of frames_100.mkv, with an output stream made for it
// in a new output context for `path` and its parameters copied; `os` stays
// empty when any step failed (and the test with it).
struct OneStreamCopy {
  ffmpeg::FormatContext ic;
  ffmpeg::OutputFormatContext ofc;
  ffmpeg::Stream is;
  ffmpeg::Stream os;
};

OneStreamCopy SetUpCopy(const std::string& path) {
  OneStreamCopy copy{OpenFixture("frames_100.mkv"), {}, {}, {}};
  auto [ofc, err] = ffmpeg::AllocOutputContext(path, std::nullopt);
  EXPECT_FALSE(err);
  copy.ofc = std::move(ofc);
  if (err || copy.ic.NbStreams() == 0) {
    return copy;
  }
  copy.is = copy.ic.Streams()[0];
  auto [os, addErr] = copy.ofc.AddStream();
  EXPECT_FALSE(addErr);
  if (!addErr && !os.SetCodecParameters(copy.is.CodecParameters())) {
    copy.os = os;
  }
  return copy;
}

// MPEG-TS never seeks back, so the bytes counted are the file's size.
TEST(Output, CountsTheBytesWritten) {
  TempDir dir;
  const std::string path = dir.Path("copy.ts");
  auto [ic, ofc, is, os] = SetUpCopy(path);
  ASSERT_TRUE(os.ptr != nullptr);
  EXPECT_EQ(ofc.BytesWritten(), 0);
  ASSERT_FALSE(ofc.OpenOutput(path));
  EXPECT_EQ(ofc.BytesWritten(), 0);
  ASSERT_FALSE(ofc.WriteHeader());
  int64_t written = ofc.BytesWritten();
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!ic.ReadPacket(pkt)) {
    pkt.RescaleTimestamps(is.TimeBase(), os.TimeBase());
    ASSERT_FALSE(ofc.WritePacket(pkt));
    EXPECT_GE(ofc.BytesWritten(), written);
    written = ofc.BytesWritten();
  }
  EXPECT_GT(written, 100 * 188) << "every frame takes a packet of 188 bytes or more";
  ASSERT_FALSE(ofc.WriteTrailer());
  written = ofc.BytesWritten();
  ASSERT_FALSE(ofc.CloseOutput());
  EXPECT_EQ(ofc.BytesWritten(), 0);
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), written);
}

TEST(Packets, TimesAreReadAndStored) {
  ffmpeg::FormatContext ic = OpenFixture("av.mp4");
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  ASSERT_FALSE(ic.ReadPacket(pkt));
  EXPECT_EQ(pkt.Pts(), pkt.CPtr()->pts);
  EXPECT_EQ(pkt.Dts(), pkt.CPtr()->dts);
  EXPECT_EQ(pkt.Duration(), pkt.CPtr()->duration);
  pkt.SetTimestamps({-7, -9, 11, 0});
  EXPECT_EQ(pkt.CPtr()->pts, -7);
  EXPECT_EQ(pkt.CPtr()->dts, -9);
  EXPECT_EQ(pkt.CPtr()->duration, 11);
  pkt.SetTimestamps({ffmpeg::NoTimestamp, -9, 11, 0});
  EXPECT_EQ(pkt.CPtr()->pts, AV_NOPTS_VALUE);
  const int flags = pkt.Flags();
  pkt.SetTimestamps({1, 2, 3, ~flags});
  const ffmpeg::PacketTimestamps stamps = pkt.Timestamps();
  EXPECT_EQ(stamps.pts, 1);
  EXPECT_EQ(stamps.dts, 2);
  EXPECT_EQ(stamps.duration, 3);
  EXPECT_EQ(stamps.flags, flags) << "the flags stay";

  ffmpeg::Packet empty;
  EXPECT_EQ(empty.Pts(), ffmpeg::NoTimestamp);
  EXPECT_EQ(empty.Dts(), ffmpeg::NoTimestamp);
  EXPECT_EQ(empty.Duration(), 0);
  empty.SetTimestamps({1, 1, 1, 1});
  EXPECT_EQ(empty.Pts(), ffmpeg::NoTimestamp);
  EXPECT_EQ(empty.Timestamps().pts, ffmpeg::NoTimestamp);
  EXPECT_EQ(empty.Timestamps().flags, 0);
}

// The packets an MP4 edit list leaves out carry the discard flag, as the
// library's own reader marks them.
TEST(Packets, DiscardFlagOfEditListPreroll) {
  std::map<int, int> flagged;
  std::map<int, int> probed;
  ffmpeg::FormatContext ic = OpenFixture("tl_edits.mp4");
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!ic.ReadPacket(pkt)) {
    flagged[pkt.StreamIndex()] += (pkt.Flags() & ffmpeg::PacketFlagDiscard) != 0 ? 1 : 0;
    pkt.Unref();
  }
  const testing_support::RunResult r =
      testing_support::Run({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,flags",
                            "-of", "csv=p=0", Fixture("tl_edits.mp4")});
  for (const auto& row : testing_support::CsvRows(r.out)) {
    if (row.size() >= 2) {
      probed[std::stoi(row[0])] += row[1].find('D') != std::string::npos ? 1 : 0;
    }
  }
  EXPECT_GT(flagged[0], 0) << "the rest of a group of pictures after the first edit";
  EXPECT_GT(flagged[1], 40) << "a second of audio before the second edit";
  EXPECT_EQ(flagged, probed);
}

TEST(Streams, ClockPropertiesOfRealRecordings) {
  struct Case {
    const char* fixture;
    bool discontinuous;
    int stream;
    int64_t start;  // in the stream's time base
    int sampleRate, channels, frameSize, videoDelay;
    int initialPadding = 0;
  } cases[] = {
      // The command line's TS clock starts at 1.4 s; B-frames delay by 2.
      {"tl_clock.ts", true, 0, 133200, 0, 0, 0, 2},
      {"tl_clock.ts", true, 1, 131110, 44100, 1, 1024, 0},
      {"av.mp4", false, 1, 0, 44100, 1, 1024, 0},
      {"tl_ps.mpg", true, 1, 47618, 44100, 1, 1152, 0},
      // A PID that never carried a packet: probing could not describe it.
      {"tl_deadaudio.ts", true, 1, 132218, 0, 0, 0, 0},
      {"tl_nob.h264", false, 0, ffmpeg::NoTimestamp, 0, 0, 0, 0},
      // Frames shorter than the container's millisecond tick.
      {"tl_truehd.mkv", false, 1, 0, 48000, 2, 40, 0},
      // Opus pre-skip (312 samples) as a codec delay: the reader starts the
      // stream that much early.
      {"tl_vp9opus.webm", false, 1, -7, 48000, 1, 0, 0, 312},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " stream " + std::to_string(c.stream));
    const ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    EXPECT_EQ(ic.HasDiscontinuousTimestamps(), c.discontinuous);
    const ffmpeg::Stream stream = ic.Streams().at(static_cast<size_t>(c.stream));
    EXPECT_EQ(stream.StartTime(), c.start);
    const ffmpeg::CodecParameters cp = *stream.CodecParameters();
    EXPECT_EQ(cp.SampleRate(), c.sampleRate);
    EXPECT_EQ(cp.Channels(), c.channels);
    EXPECT_EQ(cp.FrameSize(), c.frameSize);
    EXPECT_EQ(cp.VideoDelay(), c.videoDelay);
    EXPECT_EQ(cp.InitialPadding(), c.initialPadding);
  }
  const ffmpeg::FormatContext empty;
  EXPECT_FALSE(empty.HasDiscontinuousTimestamps());
  EXPECT_EQ(ffmpeg::Stream{}.StartTime(), ffmpeg::NoTimestamp);
  const ffmpeg::CodecParameters none = ffmpeg::CodecParametersFromC(nullptr);
  EXPECT_EQ(none.SampleRate() + none.Channels() + none.FrameSize() + none.VideoDelay() +
                none.InitialPadding(),
            0);
}

// The rate of the pictures, whatever a stream's own rates say: H.264 counts
// fields in its real base rate, and from FFmpeg 6.1 on the raw H.264 reader
// gives its default of 25 as the average rate of a 30 fps stream.
TEST(Streams, GuessedFrameRateIsThatOfThePictures) {
  struct Case {
    const char* fixture;
    ffmpeg::Rational rate;
  } cases[] = {
      {"tl_nob.h264", {30, 1}}, {"tl_clock.ts", {25, 1}},   {"tl_ps.mpg", {25, 1}},
      {"av.mp4", {25, 1}},      {"vp9_opus.webm", {25, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    EXPECT_EQ(ic.Streams().at(0).GuessedFrameRate(), c.rate);
  }
}

TEST(Chapters, ShiftMovesEachInItsOwnTimeBaseAndStopsAtZero) {
  const ffmpeg::FormatContext ic = OpenFixture("chapters.mkv");
  auto [ofc, err] = ffmpeg::AllocOutputContext("never.mkv", std::nullopt);
  ASSERT_FALSE(err);
  ASSERT_FALSE(ofc.CopyChaptersFrom(ic));
  ASSERT_EQ(ofc.NbChapters(), 2);
  // 0-0.8 s and 0.8-2 s, in nanoseconds; moved 0.5 s earlier in 90 kHz.
  ASSERT_FALSE(ofc.ShiftChapters(-45000, {1, 90000}));
  const AVChapter* const* chapters = ofc.CPtr()->chapters;
  EXPECT_EQ(chapters[0]->start, 0);
  EXPECT_EQ(chapters[0]->end, 300000000);
  EXPECT_EQ(chapters[1]->start, 300000000);
  EXPECT_EQ(chapters[1]->end, 1500000000);
  ASSERT_FALSE(ofc.ShiftChapters(INT64_MAX, {1, 1}));
  EXPECT_EQ(chapters[1]->end, INT64_MAX);
  EXPECT_TRUE(ofc.ShiftChapters(1, {0, 1}) == ffmpeg::ErrInvalidInput);
  ffmpeg::OutputFormatContext empty;
  EXPECT_TRUE(empty.ShiftChapters(1, {1, 1}) == ffmpeg::ErrInvalidOutput);
}

TEST(Output, WritesAReadableFile) {
  TempDir dir;
  const std::string path = dir.Path("copy.mkv");
  auto [ic, ofc, is, os] = SetUpCopy(path);
  ASSERT_TRUE(os.ptr != nullptr);
  EXPECT_EQ(os.CodecParameters()->CodecType(), ffmpeg::CodecTypeVideo);
  os.SetTimeBase(is.TimeBase());
  ASSERT_FALSE(ofc.OpenOutput(path));
  ASSERT_FALSE(ofc.WriteHeader());
  ffmpeg::Packet empty;
  EXPECT_TRUE(ofc.WritePacket(empty) == ffmpeg::ErrInvalidOutput);

  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!ic.ReadPacket(pkt)) {
    pkt.RescaleTimestamps(is.TimeBase(), os.TimeBase());
    ASSERT_FALSE(ofc.WritePacket(pkt));
    // The interleaving writer took the data.
    EXPECT_EQ(pkt.Size(), 0);
  }
  ASSERT_FALSE(ofc.WriteTrailer());
  ASSERT_FALSE(ofc.CloseOutput());
  ofc.Free();
  ofc.Free();

  const auto probed = testing_support::Probe(path);
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[0].packets, 100);
}

// The ratio is read from where the input states it (the MOV and Matroska
// containers here, not the bitstream), and written where each writer reads
// it: Matroska takes the stream's, MP4 the codec parameters'.
TEST(SampleAspectRatio, ReadFromTheContainerAndWrittenWhereEachWriterReadsIt) {
  for (const char* input : {"prores_sar.mov", "vp9_sar.webm"}) {
    SCOPED_TRACE(input);
    ffmpeg::FormatContext ic = OpenFixture(input);
    EXPECT_EQ(ic.Streams().at(0).SampleAspectRatio(), (ffmpeg::Rational{16, 11}));
  }
  for (const char* extension : {"mkv", "mp4"}) {
    SCOPED_TRACE(extension);
    TempDir dir;
    const std::string path = dir.Path(std::string("pixels.") + extension);
    ffmpeg::FormatContext ic = OpenFixture("vp9_sar.webm");
    const ffmpeg::Stream is = ic.Streams()[0];
    auto [ofc, err] = ffmpeg::AllocOutputContext(path, std::nullopt);
    ASSERT_FALSE(err);
    auto [os, addErr] = ofc.AddStream();
    ASSERT_FALSE(addErr);
    ASSERT_FALSE(os.SetCodecParameters(is.CodecParameters()));
    os.SetTimeBase(is.TimeBase());
    os.SetSampleAspectRatio(is.SampleAspectRatio());
    EXPECT_EQ(os.CodecParameters()->SampleAspectRatio(), (ffmpeg::Rational{16, 11}));
    ASSERT_FALSE(ofc.OpenOutput(path));
    ASSERT_FALSE(ofc.WriteHeader());
    ffmpeg::Packet pkt = ffmpeg::AllocPacket();
    while (!ic.ReadPacket(pkt)) {
      if (pkt.StreamIndex() != 0) {
        pkt.Unref();
        continue;
      }
      pkt.RescaleTimestamps(is.TimeBase(), ofc.Streams()[0].TimeBase());
      ASSERT_FALSE(ofc.WritePacket(pkt));
    }
    ASSERT_FALSE(ofc.WriteTrailer());
    ofc.Free();
    ffmpeg::FormatContext written;
    ASSERT_FALSE(written.OpenInput(path));
    ASSERT_FALSE(written.FindStreamInfo());
    EXPECT_EQ(written.Streams().at(0).SampleAspectRatio(), (ffmpeg::Rational{16, 11}));
  }
  // Zero or negative parts store the library's "unknown".
  TempDir dir;
  auto [ofc, err] = ffmpeg::AllocOutputContext(dir.Path("unknown.mkv"), std::nullopt);
  ASSERT_FALSE(err);
  auto [os, addErr] = ofc.AddStream();
  ASSERT_FALSE(addErr);
  for (const ffmpeg::Rational r : {ffmpeg::Rational{0, 0}, {16, 0}, {-16, 11}}) {
    os.SetSampleAspectRatio({16, 11});
    os.SetSampleAspectRatio(r);
    EXPECT_EQ(os.SampleAspectRatio(), (ffmpeg::Rational{0, 0}));
  }
}

TEST(CodecParameters, BlockSizesOfAudioCodecs) {
  struct Case {
    const char* input;
    size_t stream;
    bool framesVary;
    int blockAlign;  // as the input states it; -1: not checked
  } cases[] = {
      {"mpeg4_mp3.avi", 1, true, 1152},  // the AVI writer states MP3 blocks
      {"mpeg4_ac3.avi", 1, true, -1},    // AC-3
      {"prores_sar.mov", 1, false, -1},  // PCM
      {"av.mp4", 1, true, -1},           // AAC
      {"vp9_opus.webm", 1, true, -1},    // Opus
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ffmpeg::FormatContext ic = OpenFixture(c.input);
    std::optional<ffmpeg::CodecParameters> cp = ic.Streams().at(c.stream).CodecParameters();
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->CodecType(), ffmpeg::CodecTypeAudio);
    EXPECT_EQ(cp->FramesVaryInSize(), c.framesVary);
    if (c.blockAlign >= 0) {
      EXPECT_EQ(cp->BlockAlign(), c.blockAlign);
    }
    cp->SetBlockAlign(0);
    EXPECT_EQ(cp->BlockAlign(), 0);
  }
}

TEST(OutputFormatContext, MaxDelayIsStoredUntilTheHeader) {
  auto [ofc, err] = ffmpeg::AllocOutputContext("out.ts", std::nullopt);
  ASSERT_FALSE(err);
  ASSERT_FALSE(ofc.SetMaxDelay(700000));
  EXPECT_EQ(ofc.MaxDelay(), 700000);
  EXPECT_TRUE(ofc.SetMaxDelay(-1) == ffmpeg::ErrInvalidOutput);
  EXPECT_TRUE(ofc.SetMaxDelay(int64_t{1} << 40) == ffmpeg::ErrInvalidOutput);
  EXPECT_EQ(ofc.MaxDelay(), 700000);
}

TEST(Output, OpenFailuresAndMuxersWithTheirOwnFiles) {
  auto [missingDir, err] = ffmpeg::AllocOutputContext("/nonexistent/dir/out.mkv", std::nullopt);
  ASSERT_FALSE(err);
  const ffmpeg::Error openErr = missingDir.OpenOutput("/nonexistent/dir/out.mkv");
  ASSERT_NE(openErr.AsFFmpegError(), nullptr);
  EXPECT_EQ(openErr.Text(), "OpenOutput: failed to open output (code: -2)");

  // Image sequences write one file per frame themselves.
  TempDir dir;
  const std::string pattern = dir.Path("frame%03d.png");
  auto [images, err2] = ffmpeg::AllocOutputContext(pattern, std::nullopt);
  ASSERT_FALSE(err2);
  EXPECT_FALSE(images.OpenOutput(pattern));
  images.Free();
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("")));
}

// What a log callback received.
struct LoggedMessage {
  int level = 0;
  std::string text;
};

void Collect(void* opaque, int level, std::string_view text) {
  static_cast<std::vector<LoggedMessage>*>(opaque)->push_back({level, std::string(text)});
}

std::string Joined(const std::vector<LoggedMessage>& messages) {
  std::string text;
  for (const LoggedMessage& message : messages) {
    text += message.text;
  }
  return text;
}

// Routed, the library's messages reach the callback and not standard
// error, in the text its own printer writes to a file; without a callback
// they go back to standard error.
TEST(Log, RoutesTheLibrarysMessagesAsItsPrinterWouldPrintThem) {
  ffmpeg::FormatContext ic = OpenFixture("av.mkv");
  testing::internal::CaptureStderr();
  ic.DumpFormat(0, "av.mkv", false);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_NE(printed.find("Input #0, matroska,webm, from 'av.mkv':\n"), std::string::npos)
      << printed;

  std::vector<LoggedMessage> messages;
  ffmpeg::SetLogCallback(Collect, &messages);
  testing::internal::CaptureStderr();
  ic.DumpFormat(0, "av.mkv", false);
  // Below the library's log level (info): neither printed nor routed.
  av_log(ic.CPtr(), AV_LOG_DEBUG, "not shown\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Joined(messages), printed);
  for (const LoggedMessage& message : messages) {
    EXPECT_EQ(message.level, ffmpeg::LogLevelInfo) << message.text;
  }

  // A context's prefix starts a line only; control characters show as '?';
  // a message longer than the library's own line buffer arrives whole.
  messages.clear();
  av_log(ic.CPtr(), AV_LOG_WARNING, "half a line, ");
  av_log(ic.CPtr(), AV_LOG_WARNING, "then its end\x01\n");
  const std::string longMessage(3000, 'x');
  av_log(nullptr, AV_LOG_ERROR, "%s\n", longMessage.c_str());
  ASSERT_EQ(messages.size(), 3u);
  const std::string prefix = "[matroska,webm @ 0x";
  EXPECT_EQ(messages[0].text.rfind(prefix, 0), 0u) << messages[0].text;
  EXPECT_TRUE(messages[0].text.ends_with("] half a line, ")) << messages[0].text;
  EXPECT_EQ(messages[0].level, ffmpeg::LogLevelWarning);
  EXPECT_EQ(messages[1].text, "then its end?\n");
  EXPECT_TRUE(messages[2].text == longMessage + "\n") << messages[2].text.size() << " bytes";
  EXPECT_EQ(messages[2].level, ffmpeg::LogLevelError);

  ffmpeg::SetLogCallback(nullptr, nullptr);
  messages.clear();
  testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_WARNING, "printed again\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "printed again\n");
  EXPECT_TRUE(messages.empty());
}

namespace storage {

// The codec parameters of stream `index` of a fixture, which live as long
// as the returned context.
struct FixtureStream {
  ffmpeg::FormatContext ic;
  ffmpeg::CodecParameters cp;
};

FixtureStream StreamOf(const std::string& fixture, int index) {
  FixtureStream s{OpenFixture(fixture), {}};
  const std::vector<ffmpeg::Stream> streams = s.ic.Streams();
  EXPECT_LT(index, static_cast<int>(streams.size())) << fixture;
  if (index < static_cast<int>(streams.size())) {
    s.cp = *streams[static_cast<size_t>(index)].CodecParameters();
  }
  return s;
}

// What each writer makes of codecs as the library knows them, one row per
// writer and codec that the tool meets. The MPEG-TS rows come from the
// stream type the writer gives a trial stream; the Matroska and AVI rows of
// AAC in LATM from the table of pairs the library gets wrong.
TEST(OutputFormat, StoresCodecsAsTheLibraryKnowsThem) {
  using ffmpeg::CodecStorage;
  struct Case {
    const char* output;
    const char* fixture;
    int stream;
    const char* codec;
    CodecStorage want;
  } cases[] = {
      // MPEG-TS: stream types of their own, or descriptors that name them.
      {"x.ts", "av.mp4", 0, "h264", CodecStorage::Stored},
      {"x.ts", "hevc_aac51.mp4", 0, "hevc", CodecStorage::Stored},
      {"x.ts", "frames_100.mkv", 0, "mpeg4", CodecStorage::Stored},
      {"x.ts", "tl_ps.mpg", 0, "mpeg2video", CodecStorage::Stored},
      {"x.ts", "av.mp4", 1, "aac", CodecStorage::Stored},
      {"x.ts", "latm.ts", 1, "aac_latm", CodecStorage::Stored},
      {"x.ts", "audio.mp3", 0, "mp3", CodecStorage::Stored},
      {"x.ts", "ac3.wav", 0, "ac3", CodecStorage::Stored},
      {"x.ts", "opus.webm", 0, "opus", CodecStorage::Stored},
      // ... or a private data stream that nothing names.
      {"x.ts", "vp9_opus.webm", 0, "vp9", CodecStorage::NotStored},
      {"x.ts", "av1_aac.mkv", 0, "av1", CodecStorage::NotStored},
      {"x.ts", "audio.flac", 0, "flac", CodecStorage::NotStored},
      {"x.ts", "vorbis.ogg", 0, "vorbis", CodecStorage::NotStored},
      {"x.ts", "adpcm_ms.wav", 0, "adpcm_ms", CodecStorage::NotStored},
      {"x.ts", "h264_pcm.mov", 1, "pcm_s16le", CodecStorage::NotStored},
      {"x.ts", "mjpeg.avi", 0, "mjpeg", CodecStorage::NotStored},
      // Blu-ray's variant of the writer, chosen by the name.
      {"x.m2ts", "av.mp4", 0, "h264", CodecStorage::Stored},
      {"x.m2ts", "vp9_opus.webm", 0, "vp9", CodecStorage::NotStored},
      // Matroska: its own codec IDs, or VFW and ACM under a RIFF tag ...
      {"x.mkv", "av.mp4", 0, "h264", CodecStorage::Stored},
      {"x.mkv", "audio.flac", 0, "flac", CodecStorage::Stored},
      {"x.mkv", "adpcm_ms.wav", 0, "adpcm_ms", CodecStorage::Stored},
      // The audio-only writer declares only RIFF tags, but writes
      // Matroska's own codec IDs as the full writer does.
      {"x.mkv", "audio.wv", 0, "wavpack", CodecStorage::Stored},
      {"x.mka", "audio.wv", 0, "wavpack", CodecStorage::Stored},
      {"x.mka", "audio.flac", 0, "flac", CodecStorage::Stored},
      // ... but not LATM, whose RIFF tag only the library's reader knows.
      {"x.mkv", "latm.ts", 1, "aac_latm", CodecStorage::NotStored},
      {"x.mka", "latm.ts", 1, "aac_latm", CodecStorage::NotStored},
      {"x.avi", "latm.ts", 1, "aac_latm", CodecStorage::NotStored},
      {"x.avi", "av.mp4", 0, "h264", CodecStorage::Stored},
      {"x.avi", "av.mp4", 1, "aac", CodecStorage::Stored},
      // HEVC in AVI: under the tag that FFmpeg 5.1's tables lack.
      {"x.avi", "hevc_aac51.mp4", 0, "hevc", CodecStorage::Stored},
      {"x.avi", "opus.webm", 0, "opus", CodecStorage::NotStored},
      // WebM answers the codec query itself.
      {"x.webm", "vp9_opus.webm", 0, "vp9", CodecStorage::Stored},
      {"x.webm", "av.mp4", 0, "h264", CodecStorage::NotStored},
      {"x.webm", "audio.flac", 0, "flac", CodecStorage::NotStored},
      // MP4 and FLV by their tag tables.
      {"x.mp4", "latm.ts", 1, "aac_latm", CodecStorage::NotStored},
      {"x.mp4", "adpcm_ms.wav", 0, "adpcm_ms", CodecStorage::NotStored},
      {"x.mov", "h264_pcm.mov", 1, "pcm_s16le", CodecStorage::Stored},
      {"x.flv", "av.mp4", 0, "h264", CodecStorage::Stored},
      {"x.flv", "opus.webm", 0, "opus", CodecStorage::NotStored},
      // MP3 answers for pictures only; MP3 itself is its own codec.
      {"x.mp3", "audio.mp3", 0, "mp3", CodecStorage::Stored},
      {"x.mp3", "mjpeg.avi", 0, "mjpeg", CodecStorage::Stored},
      // It stores only its own codecs: FFmpeg 7 says so, and a trial header
      // for the stream alone says so on every series.
      {"x.mp3", "av.mp4", 0, "h264", CodecStorage::NotStored},
      {"x.mp3", "av.mp4", 1, "aac", CodecStorage::NotStored},
      // MPEG-PS and raw H.264 do not say: a trial header does.
      {"x.mpg", "av.mp4", 1, "aac", CodecStorage::NotStored},
      {"x.mpg", "audio.mp3", 0, "mp3", CodecStorage::Stored},
      // FLV has a tag for MPEG-4 Part 2, but its header refuses it.
      {"x.flv", "frames_100.mkv", 0, "mpeg4", CodecStorage::NotStored},
      // WAV, AVI and CAF take these under a tag, but no reader plays them.
      {"x.wav", "aac.m4a", 0, "aac", CodecStorage::NotStored},
      {"x.wav", "audio.flac", 0, "flac", CodecStorage::NotStored},
      {"x.wav", "vorbis.ogg", 0, "vorbis", CodecStorage::NotStored},
      {"x.wav", "audio.mp3", 0, "mp3", CodecStorage::Stored},
      {"x.wav", "ac3.wav", 0, "ac3", CodecStorage::Stored},
      {"x.avi", "audio.flac", 0, "flac", CodecStorage::NotStored},
      {"x.avi", "vorbis.ogg", 0, "vorbis", CodecStorage::NotStored},
      {"x.caf", "opus.webm", 0, "opus", CodecStorage::NotStored},
      {"x.caf", "audio.flac", 0, "flac", CodecStorage::NotStored},
      // A raw stream's writer stores its own codec only (as it says from
      // FFmpeg 7 on); S/PDIF carries several.
      {"x.ac3", "ac3.wav", 0, "ac3", CodecStorage::Stored},
      {"x.ac3", "aac.m4a", 0, "aac", CodecStorage::NotStored},
      {"x.mp2", "audio.mp3", 0, "mp3", CodecStorage::NotStored},
      {"x.h264", "av.mp4", 1, "aac", CodecStorage::NotStored},
      {"x.spdif", "ac3.wav", 0, "ac3", CodecStorage::Stored},
      // On a pipe, MP4 cannot seek back to its index, and Matroska needs the
      // codec configuration at the header, which MP4 states and MPEG-TS
      // does not.
      {"pipe:1.mp4", "av.mp4", 0, "h264", CodecStorage::NotStored},
      {"pipe:1.mkv", "av.mp4", 0, "h264", CodecStorage::Stored},
      {"pipe:1.mkv", "av.ts", 1, "aac", CodecStorage::NotStored},
      {"pipe:1.ts", "av.ts", 0, "h264", CodecStorage::Stored},
      // Ogg does not say: a trial header does.
      {"x.ogg", "opus.webm", 0, "opus", CodecStorage::Stored},
      {"x.ogg", "frames_100.mkv", 0, "mpeg4", CodecStorage::NotStored},
      {"x.ogg", "av.mp4", 1, "aac", CodecStorage::NotStored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " in " + c.output);
    const FixtureStream s = StreamOf(c.fixture, c.stream);
    ASSERT_EQ(s.cp.CodecName(), c.codec);
    const ffmpeg::OutputFormat of = *ffmpeg::GuessFormat("", c.output);
    // Asked without the name as with it, but for the Blu-ray and pipe rows.
    EXPECT_TRUE(of.Stores(s.cp, c.output) == c.want);
    if (std::string_view(c.output) != "x.m2ts" && std::string_view(c.output).starts_with("x.")) {
      EXPECT_TRUE(of.Stores(s.cp) == c.want);
    }
  }
  const ffmpeg::OutputFormat ts = *ffmpeg::GuessFormat("", "x.ts");
  EXPECT_TRUE(ts.Stores(ffmpeg::CodecParameters{}) == CodecStorage::Unknown);
  EXPECT_TRUE(ffmpeg::OutputFormat{}.Stores(StreamOf("av.mp4", 0).cp) == CodecStorage::Unknown);
}

// The QuickTime writer stores picture codecs it has no tag for under their
// RIFF FourCC; only those that QuickTime readers know count as stored. The
// parameters are made here: no encoder writes these codecs.
TEST(OutputFormat, QuickTimeStoresTheRiffTagsItsReadersKnow) {
  using ffmpeg::CodecStorage;
  const struct Case {
    const char* codec;
    const char* output;
    CodecStorage want;
  } cases[] = {
      {"indeo4", "x.mov", CodecStorage::Stored},  // IV41
      {"vp6f", "x.mov", CodecStorage::Stored},    // VP6F
      {"ffv1", "x.mov", CodecStorage::Stored},    // FFV1
      {"vp3", "x.mov", CodecStorage::Stored},     // VP31
      // Without the input's tag, Indeo 3 goes as IV31, which GStreamer's
      // reader does not know (IV32 it does: see wild_test.cpp).
      {"indeo3", "x.mov", CodecStorage::NotStored},
      // Written as FLV1 and theo, which GStreamer's reader does not know.
      {"flv1", "x.mov", CodecStorage::NotStored},
      {"theora", "x.mov", CodecStorage::NotStored},
      // No FourCC at all: the writer refuses the header.
      {"binkvideo", "x.mov", CodecStorage::NotStored},
      // MP4 takes none of them.
      {"indeo4", "x.mp4", CodecStorage::NotStored},
      {"vp6f", "x.mp4", CodecStorage::NotStored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " in " + c.output);
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(c.codec);
    ASSERT_NE(descriptor, nullptr);
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> par(
        avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    ASSERT_NE(par, nullptr);
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = descriptor->id;
    par->width = 176;
    par->height = 144;
    const ffmpeg::OutputFormat of = *ffmpeg::GuessFormat("", c.output);
    EXPECT_TRUE(of.Stores(ffmpeg::CodecParameters{par.get()}, c.output) == c.want);
  }
}

// The trial that learns the MPEG-TS writer's stream type prints nothing of
// what the writer says about the trial (its warning that VP9 goes into a
// private data stream).
TEST(OutputFormat, TheTransportStreamTrialIsQuiet) {
  const FixtureStream vp9 = StreamOf("vp9_opus.webm", 0);
  const ffmpeg::OutputFormat ts = *ffmpeg::GuessFormat("", "x.ts");
  testing::internal::CaptureStderr();
  const ffmpeg::CodecStorage storage = ts.Stores(vp9.cp, "x.ts");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(storage == ffmpeg::CodecStorage::NotStored);
  // The library's printer is back afterwards.
  testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_ERROR, "after the trial\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after the trial\n");
}

TEST(OutputFormat, TagToStoreAndStartCodes) {
  const FixtureStream h264mp4 = StreamOf("av.mp4", 0);  // avc1, length-prefixed
  const FixtureStream h264ts = StreamOf("av.ts", 0);    // start codes, no tag
  const FixtureStream hevcmp4 = StreamOf("hevc_aac51.mp4", 0);
  const FixtureStream hevcmkv = StreamOf("hevc_aac.mkv", 0);
  const FixtureStream mpeg4 = StreamOf("frames_100.mkv", 0);
  struct Case {
    const char* name;
    const char* output;
    ffmpeg::CodecParameters cp;
    uint32_t tag;
    std::string_view startCodes;
  } cases[] = {
      {"H.264 from MP4 into AVI", "x.avi", h264mp4.cp, MKTAG('a', 'v', 'c', '1'),
       "h264_mp4toannexb"},
      {"H.264 from MPEG-TS into AVI", "x.avi", h264ts.cp, 0, ""},
      // HEVC stays length-prefixed, under hvc1, which GStreamer's reader plays.
      {"HEVC from MP4 into AVI", "x.avi", hevcmp4.cp, MKTAG('h', 'v', 'c', '1'), ""},
      {"HEVC from Matroska into AVI", "x.avi", hevcmkv.cp, MKTAG('h', 'v', 'c', '1'), ""},
      {"MPEG-4 into AVI", "x.avi", mpeg4.cp, 0, ""},
      // The MPEG-TS writer adds the filter itself; Matroska and MP4 store
      // length-prefixed units.
      {"H.264 from MP4 into MPEG-TS", "x.ts", h264mp4.cp, MKTAG('a', 'v', 'c', '1'), ""},
      {"H.264 from MP4 into Matroska", "x.mkv", h264mp4.cp, MKTAG('a', 'v', 'c', '1'), ""},
      {"HEVC from MP4 into MP4", "x.mp4", hevcmp4.cp, hevcmp4.cp.CodecTag(), ""},
      // FLV numbers its codecs: the tag goes, the writer picks its own.
      {"H.264 from MP4 into FLV", "x.flv", h264mp4.cp, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ffmpeg::OutputFormat of = *ffmpeg::GuessFormat("", c.output);
    EXPECT_EQ(of.TagToStore(c.cp), c.tag);
    EXPECT_EQ(of.StartCodeFilter(c.cp), c.startCodes);
    if (!c.startCodes.empty()) {
      auto [filter, err] = ffmpeg::AllocBitstreamFilter(c.startCodes);
      EXPECT_FALSE(err) << "the library has the filter";
    }
  }
  const ffmpeg::OutputFormat avi = *ffmpeg::GuessFormat("", "x.avi");
  EXPECT_EQ(avi.TagToStore(ffmpeg::CodecParameters{}), 0u);
  EXPECT_EQ(avi.StartCodeFilter(ffmpeg::CodecParameters{}), "");
}

}  // namespace storage

// The output file is touched only once the header is written: a header
// that fails, or a context freed before its header, leaves an existing
// file as it was and no file that was not there before; a header that
// succeeds replaces the whole file, however long it was.
TEST(Output, TheFileChangesOnlyOnceTheHeaderIsWritten) {
  const std::string before(200000, 'x');
  struct Case {
    const char* name;
    const char* file;      // mpeg4 into Ogg fails at the header
    bool exists;           // a file is there before
    bool writesHeader;     // WriteHeader is called, else the context is freed
    bool headerSucceeds;   // as expected of it
    bool viaLink = false;  // the output is named through a symbolic link
    bool fileUrl = false;  // ... or as a file: URL
  } cases[] = {
      {"failed header, no file before", "out.ogg", false, true, false},
      {"failed header, a file before", "out.ogg", true, true, false},
      {"failed header, through a link", "out.ogg", true, true, false, true},
      {"failed header, as a file: URL", "out.ogg", true, true, false, false, true},
      {"freed before the header, no file before", "out.mkv", false, false, false},
      {"freed before the header, a file before", "out.mkv", true, false, false},
      {"header written over a longer file", "out.mkv", true, true, true},
      {"header written through a link", "out.mkv", true, true, true, true},
      {"header written to a new file", "out.mkv", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Path(c.file);
    if (c.exists) {
      std::ofstream(path, std::ios::binary) << before;
    }
    std::string url = path;
    if (c.viaLink) {
      url = dir.Path(std::string("link-") + c.file);
      std::filesystem::create_symlink(path, url);
    } else if (c.fileUrl) {
      url = "file:" + path;
    }
    auto [ic, ofc, is, os] = SetUpCopy(url);
    ASSERT_TRUE(os.ptr != nullptr);
    os.SetTimeBase(is.TimeBase());
    ASSERT_FALSE(ofc.OpenOutput(url));
    if (c.writesHeader) {
      const ffmpeg::Error err = ofc.WriteHeader();
      ASSERT_EQ(static_cast<bool>(err), !c.headerSucceeds) << err.Text();
    }
    if (c.headerSucceeds) {
      ffmpeg::Packet pkt = ffmpeg::AllocPacket();
      while (!ic.ReadPacket(pkt)) {
        pkt.RescaleTimestamps(is.TimeBase(), os.TimeBase());
        ASSERT_FALSE(ofc.WritePacket(pkt));
      }
      ASSERT_FALSE(ofc.WriteTrailer());
      ASSERT_FALSE(ofc.CloseOutput());
      ASSERT_EQ(testing_support::Probe(path).size(), 1u);
      EXPECT_EQ(testing_support::Probe(path)[0].packets, 100);
      EXPECT_LT(std::filesystem::file_size(path), before.size()) << "the file was truncated";
    } else {
      // Nothing is left to write to.
      ffmpeg::Packet pkt = ffmpeg::AllocPacket();
      ASSERT_FALSE(ic.ReadPacket(pkt));
      EXPECT_TRUE(ofc.WritePacket(pkt) == ffmpeg::ErrInvalidOutput);
      EXPECT_TRUE(ofc.WriteTrailer() == ffmpeg::ErrInvalidOutput);
      ofc.Free();
      if (c.exists) {
        EXPECT_TRUE(testing_support::ReadFile(path) == before);
      } else {
        EXPECT_FALSE(std::filesystem::exists(path));
      }
    }
    if (c.viaLink) {
      EXPECT_TRUE(std::filesystem::is_symlink(url)) << "the link stays a link";
    }
  }
}

// Outputs that are no regular file are written as they are: the library's
// own I/O opens them, and a header goes out at once.
TEST(Output, PipesAndDevicesAreWrittenAsTheyAre) {
  const ffmpeg::FormatContext ic = OpenFixture("frames_100.mkv");
  auto [devnull, err] = ffmpeg::AllocOutputContext("/dev/null", ffmpeg::GuessFormat("", "x.mkv"));
  ASSERT_FALSE(err);
  auto [added, addErr] = devnull.AddStream();
  ASSERT_FALSE(addErr);
  ASSERT_FALSE(added.SetCodecParameters(ic.Streams()[0].CodecParameters()));
  ASSERT_FALSE(devnull.OpenOutput("/dev/null"));
  ASSERT_FALSE(devnull.WriteHeader());
  EXPECT_GT(devnull.BytesWritten(), 0);
  ASSERT_FALSE(devnull.WriteTrailer());
  EXPECT_FALSE(devnull.CloseOutput());
  EXPECT_TRUE(std::filesystem::exists("/dev/null"));
}

}  // namespace
