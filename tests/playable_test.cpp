// No output that claims success and does not play: the real binary on pairs
// whose container cannot store a codec, or stores it in a form no reader
// plays; on H.264 and HEVC into AVI; on recordings cut short or with a
// signal that dropped; and on runs that fail before their output is made.
// Every output is read back by ffmpeg's decoders, GStreamer and mkvmerge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "readers.h"
#include "support.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// The input streams that a report's "(stream copy)" lines name.
std::vector<int> CopiedStreams(const std::vector<std::string>& streamLines) {
  static const std::regex copyLine(R"(Stream (\d+): \w+ \(stream copy\))");
  std::vector<int> copied;
  for (const std::string& line : streamLines) {
    std::smatch match;
    if (std::regex_match(line, match, copyLine)) {
      copied.push_back(std::stoi(match[1]));
    }
  }
  return copied;
}

// The head of the report up to the output's lines, for these stream lines.
std::string ReportHead(const std::string& input, const std::vector<std::string>& streamLines) {
  std::string head = "Input: " + input + "\n";
  for (const std::string& line : streamLines) {
    head += "\n" + line + "\n";
  }
  return head;
}

// A pair whose container cannot store one of the input's codecs as itself.
struct RefusalCase {
  const char* input;
  const char* extension;
  std::vector<std::string> streamLines;
  // The start of the run's one log line when a video stream, or every
  // audio stream, is refused while others could be copied: no output is
  // made. (The series' writers differ in a few codecs they store.)
  const char* failure = nullptr;

  friend void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

const RefusalCase kRefusals[] = {
    // MPEG-TS would write these as private data that nothing names. A file
    // without the input's picture is not the copy asked for.
    {"vp9_opus.webm",
     "ts",
     {"Stream 0: video (skipped - vp9 cannot be stored in mpegts)",
      "Stream 1: audio (stream copy)"},
     "Failed to copy stream 0: vp9 cannot be stored in mpegts; it can be stored in mkv, webm, "
     "mp4"},
    {"av1_aac.mkv",
     "ts",
     {"Stream 0: video (skipped - av1 cannot be stored in mpegts)",
      "Stream 1: audio (stream copy)"},
     "Failed to copy stream 0: av1 cannot be stored in mpegts; it can be stored in mkv, webm, "
     "mp4"},
    {"audio.flac",
     "ts",
     {"Stream 0: audio (skipped - flac cannot be stored in mpegts)"},
     "Failed to copy stream 0: flac cannot be stored in mpegts; it can be stored in mkv, "},
    {"vorbis.ogg",
     "ts",
     {"Stream 0: audio (skipped - vorbis cannot be stored in mpegts)"},
     "Failed to copy stream 0: vorbis cannot be stored in mpegts; it can be stored in mkv, webm, "
     "mp4, ogg"},
    {"adpcm_ms.wav",
     "ts",
     {"Stream 0: audio (skipped - adpcm_ms cannot be stored in mpegts)"},
     "Failed to copy stream 0: adpcm_ms cannot be stored in mpegts; it can be stored in mkv, avi"},
    // Writers that do not say what they store, or whose header refuses a
    // codec they have a tag for, are asked with a trial header: every
    // refusal names where the stream can go.
    {"av.mp4",
     "mp3",
     {"Stream 0: video (skipped - audio-only output)",
      "Stream 1: audio (skipped - aac cannot be stored in mp3)"},
     "Failed to copy stream 1: aac cannot be stored in mp3; it can be stored in mkv, mp4, mov, ts, "
     "flv, avi"},
    {"av.mp4",
     "mpg",
     {"Stream 0: video (stream copy)", "Stream 1: audio (skipped - aac cannot be stored in mpeg)"},
     "Failed to copy stream 1: aac cannot be stored in mpeg; it can be stored in mkv, mp4, mov, "
     "ts, flv, avi"},
    {"av.mp4",
     "h264",
     {"Stream 0: video (stream copy)", "Stream 1: audio (skipped - aac cannot be stored in h264)"},
     "Failed to copy stream 1: aac cannot be stored in h264; it can be stored in mkv, mp4, mov, "
     "ts, flv, avi"},
    {"av.mp4",
     "ogg",
     {"Stream 0: video (skipped - h264 cannot be stored in ogg)",
      "Stream 1: audio (skipped - aac cannot be stored in ogg)"},
     "Failed to copy stream 0: h264 cannot be stored in ogg; it can be stored in mkv, mp4, mov, "
     "ts, flv, avi"},
    // Nothing the output can store: the refusal, not "No supported streams
    // found".
    {"vorbis_then_aac.mkv",
     "webm",
     {"Stream 0: video (skipped - h264 cannot be stored in webm)", "Stream 1: audio (stream copy)",
      "Stream 2: audio (skipped - duplicate)"},
     "Failed to copy stream 0: h264 cannot be stored in webm; it can be stored in mkv, mp4, mov, "
     "ts, flv, avi"},
    // A refused audio stream makes way for the next, as a dead one does.
    {"vorbis_then_aac.mkv",
     "ts",
     {"Stream 0: video (stream copy)",
      "Stream 1: audio (skipped - vorbis cannot be stored in mpegts)",
      "Stream 2: audio (stream copy)"}},
    {"vorbis_then_aac.mkv",
     "mkv",
     {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)",
      "Stream 2: audio (skipped - duplicate)"}},
    // Pairs that the writer takes but no reader plays: AAC in WAV, whose
    // reader hands out blocks that are not frames; Vorbis in AVI, which
    // GStreamer and mkvmerge cannot read; any audio but its own in a raw
    // stream's file. The next audio stream takes a refused one's place.
    {"aac.m4a",
     "wav",
     {"Stream 0: audio (skipped - aac cannot be stored in wav)"},
     "Failed to copy stream 0: aac cannot be stored in wav; it can be stored in mkv, mp4, mov, ts, "
     "flv, avi"},
    {"vorbis_then_aac.mkv",
     "avi",
     {"Stream 0: video (stream copy)", "Stream 1: audio (skipped - vorbis cannot be stored in avi)",
      "Stream 2: audio (stream copy)"}},
    {"aac.m4a",
     "ac3",
     {"Stream 0: audio (skipped - aac cannot be stored in ac3)"},
     "Failed to copy stream 0: aac cannot be stored in ac3; it can be stored in mkv, mp4, mov, ts, "
     "flv, avi"},
    // A writer of audio files keeps the audio, and says why the picture
    // goes.
    {"av.mp4",
     "mka",
     {"Stream 0: video (skipped - audio-only output)", "Stream 1: audio (stream copy)"}},
    // So does MP4 under an audio file's name.
    {"av.mp4",
     "m4a",
     {"Stream 0: video (skipped - audio-only output)", "Stream 1: audio (stream copy)"}},
    {"av.mp4",
     "m4b",
     {"Stream 0: video (skipped - audio-only output)", "Stream 1: audio (stream copy)"}},
    // MPEG-TS has a stream type for LATM.
    {"latm.ts", "ts", {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)"}},
    // The sound of the film is its own program's, not the radio service's
    // listed before it.
    {"radio_tv.ts",
     "mkv",
     {"Stream 0: audio (skipped - another program)", "Stream 1: video (stream copy)",
      "Stream 2: audio (stream copy)"}},
    // Audio taken out of a film into a file of its own codec.
    {"av.mp4",
     "aac",
     {"Stream 0: video (skipped - audio-only output)", "Stream 1: audio (stream copy)"}},
    // The audio-only Matroska writer stores WavPack as Matroska does.
    {"audio.wv", "mka", {"Stream 0: audio (stream copy)"}},
    // WebM's writer refuses FLAC; the library says so before the header.
    {"audio.flac",
     "webm",
     {"Stream 0: audio (skipped - flac cannot be stored in webm)"},
     "Failed to copy stream 0: flac cannot be stored in webm; it can be stored in mkv, "},
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

// Each refused stream has its line and the rest is copied: every packet,
// decoded cleanly, and read by GStreamer and mkvmerge alike. With nothing
// left to copy, the run fails before it makes an output.
TEST_P(Refusals, LeaveOutWhatCannotBeStoredAndCopyTheRest) {
  const RefusalCase& c = GetParam();
  const std::string input = Fixture(c.input);
  const auto remux = RemuxInto(input, c.extension);
  const std::string& output = remux->output;
  const RunResult& run = remux->run;
  const std::vector<int> copied = CopiedStreams(c.streamLines);
  const std::string head = ReportHead(input, c.streamLines);
  if (copied.empty() || c.failure != nullptr) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, head);
    const std::vector<std::string> logged = LogMessages(run.err);
    ASSERT_EQ(logged.size(), 1u) << run.err;
    if (c.failure != nullptr) {
      EXPECT_EQ(logged[0].rfind(c.failure, 0), 0u) << logged[0];
    } else {
      EXPECT_EQ(logged[0], "No supported streams found");
    }
    EXPECT_FALSE(fs::exists(output));
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
  const std::vector<ProbedStream> in = Probe(input);
  EXPECT_EQ(run.out, head + "\nOutput: " + output + "\nOutput has " +
                         std::to_string(copied.size()) + " streams\n" +
                         CopyReport(TotalPackets(in, copied), output));

  const std::vector<ProbedStream> out = Probe(output);
  ASSERT_EQ(out.size(), copied.size());
  int video = 0;
  int audio = 0;
  for (size_t j = 0; j < copied.size(); ++j) {
    const ProbedStream& source = in.at(static_cast<size_t>(copied[j]));
    EXPECT_EQ(out[j].codec, source.codec);
    EXPECT_EQ(out[j].packets, source.packets);
    (source.type == "video" ? video : audio)++;
  }
  EXPECT_EQ(DecoderComplaints(output), "");

  const GstDiscovery gst = GstDiscover(output);
  ASSERT_TRUE(gst.ok) << gst.error;
  ASSERT_EQ(gst.streams.size(), copied.size());
  const GstDecoding decoded = GstDecode(output, video, audio);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  for (const GstDecodedStream& stream : decoded.streams) {
    EXPECT_GT(stream.buffers, 0) << stream.type;
  }
  if (std::string(c.extension) != "ts") {
    const MkvIdentification mkv = MkvmergeIdentify(output);
    ASSERT_TRUE(mkv.ran && mkv.recognized && mkv.supported);
    ASSERT_EQ(mkv.tracks.size(), copied.size());
    for (const MkvTrack& track : mkv.tracks) {
      EXPECT_EQ(track.codec.find("unsupported"), std::string::npos) << track.codec;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Playable, Refusals, testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// H.264 and HEVC as MP4 and Matroska store them, into AVI.
struct AviCase {
  const char* input;
  bool gstreamerPlaysSound = true;
  const char* extension = "avi";

  friend void PrintTo(const AviCase& c, std::ostream* os) { *os << c.input << " -> avi"; }
};

class StartCodes : public testing::TestWithParam<AviCase> {};

// Every packet is written and every frame decodes; mkvmerge and mediainfo
// find the codec and every frame. H.264 goes in with start codes, HEVC
// length-prefixed under hvc1, the form GStreamer's AVI reader plays (with
// start codes it finds no decoder under any FourCC; mediainfo names the
// FourCC for the format). Both play in GStreamer, where it plays the sound
// (not 5.1 AAC in AVI), and mkvmerge's own remux of H.264 decodes frame
// for frame; mkvmerge passes HEVC on under its FourCC, which FFmpeg 5.1's
// Matroska reader does not map.
TEST_P(StartCodes, PlayWithEveryFrame) {
  const AviCase& c = GetParam();
  TempDir dir;
  const std::string input = Fixture(c.input);
  const std::string output = dir.Path("out.avi");
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
  const std::vector<ProbedStream> in = Probe(input);
  const std::vector<ProbedStream> out = Probe(output);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(CompletedPackets(run.out), TotalPackets(out));
  EXPECT_EQ(TotalPackets(out), TotalPackets(in, {0, 1}));
  EXPECT_EQ(out[0].codec, in[0].codec);

  const long frames = DecodedFrames(input);
  ASSERT_GT(frames, 0);
  EXPECT_EQ(DecodedFrames(output), frames);
  EXPECT_EQ(DecoderComplaints(output), "");

  const bool h264 = in[0].codec == "h264";
  const MkvIdentification mkv = MkvmergeIdentify(output);
  ASSERT_TRUE(mkv.ran && mkv.recognized && mkv.supported);
  ASSERT_FALSE(mkv.tracks.empty());
  EXPECT_EQ(mkv.tracks[0].type, "video");
  EXPECT_EQ(mkv.tracks[0].codec, h264 ? "AVC/H.264/MPEG-4p10" : "HEVC/H.265/MPEG-H");
  const MediaInfoReport info = MediaInfo(output);
  ASSERT_TRUE(info.ok);
  bool videoTrack = false;
  for (const MediaInfoTrack& track : info.tracks) {
    if (track.type == "Video") {
      videoTrack = true;
      if (h264) {
        EXPECT_EQ(track.format, "AVC");
      }
      EXPECT_EQ(track.frameCount, frames);
    }
  }
  EXPECT_TRUE(videoTrack);
  if (h264) {
    const std::string remuxed = dir.Path("mkvmerge.mkv");
    ASSERT_EQ(testing_support::Run({"mkvmerge", "-q", "-o", remuxed, output}).status, 0);
    EXPECT_EQ(DecodedFrames(remuxed), frames);
  }
  if (!c.gstreamerPlaysSound) {
    return;
  }
  const GstDecoding decoded = GstDecode(output, 1, 1);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.streams.size(), 2u);
  EXPECT_EQ(decoded.streams[0].buffers, frames);
}

INSTANTIATE_TEST_SUITE_P(Playable, StartCodes,
                         testing::Values(AviCase{"av.mp4"}, AviCase{"h264_sar.mp4"},
                                         AviCase{"av.mkv"}, AviCase{"h264_ac3.mkv"},
                                         AviCase{"hevc_aac51.mp4", false}, AviCase{"hevc_aac.mkv"}),
                         CaseName<AviCase>);

// Recordings whose last video frame was cut short (an AVI cut at 60 %,
// without its index) or that lost about 3 s of MPEG-TS packets.
struct DamagedCase {
  const char* input;
  const char* extension;
  // Whether the frames after the loss that refer to lost pictures, up to
  // the next keyframe, are dropped and counted in one warning. How many
  // they are depends on where the encoder of the series at hand put the
  // keyframes; the in-process damage-gate table counts them exactly.
  bool afterLoss = false;
  // H.264 with intra refresh: its random-access points are recovery points.
  bool refresh = false;

  friend void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

class Damaged : public testing::TestWithParam<DamagedCase> {};

// The damaged frame goes with a warning, as mkvmerge drops it: the output
// holds the video packets that mkvmerge's own remux keeps, decodes without
// an error, and the report counts what it holds.
TEST_P(Damaged, DropTheDamagedFrameAndDecodeSilently) {
  const DamagedCase& c = GetParam();
  const std::string input = Fixture(c.input);
  const auto remux = RemuxInto(input, c.extension);
  const std::string& output = remux->output;
  const RunResult& run = remux->run;
  ASSERT_EQ(run.status, 0) << run.err;
  long damagedLines = 0;
  std::vector<std::string> afterLossLines;
  for (const std::string& line : LogMessages(run.err)) {
    if (line.find(": dropped a damaged packet of ") != std::string::npos) {
      ++damagedLines;
    } else if (line.find(" packets after lost data, ") != std::string::npos) {
      afterLossLines.push_back(line);
    } else {
      // The MP3 of the cut AVI ends in a fragment of a frame.
      EXPECT_NE(line.find("bytes that holds no whole frame"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(damagedLines, 1);
  long afterLoss = 0;
  if (c.afterLoss) {
    ASSERT_EQ(afterLossLines.size(), 1u);
    static const std::regex counted(
        R"(^Warning: stream 0: dropped (\d+) packets after lost data, up to the next random-access point$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(afterLossLines[0], match, counted)) << afterLossLines[0];
    afterLoss = std::stol(match[1]);
    EXPECT_GT(afterLoss, 0);
  } else {
    EXPECT_EQ(afterLossLines, std::vector<std::string>{});
  }

  const std::vector<ProbedStream> out = Probe(output);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(CompletedPackets(run.out), TotalPackets(out));
  EXPECT_EQ(out[0].packets, Probe(input).at(0).packets - 1 - afterLoss);
  if (c.refresh) {
    // The frames after the loss refer to lost pictures, which the decoder
    // reports, and decodes them as it decodes a refresh: every one is shown.
    EXPECT_NE(DecoderComplaints(output), "");
  } else {
    EXPECT_EQ(DecoderComplaints(output), "");
  }

  const std::string reference = remux->dir.Path("mkvmerge.mkv");
  ASSERT_EQ(testing_support::Run({"mkvmerge", "-q", "-o", reference, input}).status, 0);
  const std::vector<ProbedStream> theirs = Probe(reference);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(out[0].packets, theirs[0].packets - afterLoss) << "mkvmerge's video frames";
  // Every frame kept decodes.
  EXPECT_EQ(DecodedFrames(output), out[0].packets);
  // The pictures after a loss of signal keep their own clock: they are
  // shown after the ones before, the gap kept, none back in time.
  const RunResult frames =
      testing_support::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=best_effort_timestamp_time", "-of", "csv=p=0", output});
  double first = -1e9;
  double previous = -1e9;
  for (const std::vector<std::string>& row : testing_support::CsvRows(frames.out)) {
    if (row.empty() || row[0] == "N/A") {
      continue;
    }
    EXPECT_GT(std::stod(row[0]), previous);
    previous = std::stod(row[0]);
    first = first == -1e9 ? previous : first;
  }
  // MPEG-TS outputs start their clock later.
  EXPECT_NEAR(previous - first + 0.04, testing_support::Probe(input).at(0).span, 0.1)
      << "the last picture";

  const GstDecoding decoded = GstDecode(output, 1, 1);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  ASSERT_FALSE(decoded.streams.empty());
  EXPECT_EQ(decoded.streams[0].backwards, 0) << "pictures GStreamer shows back in time";
}

INSTANTIATE_TEST_SUITE_P(Playable, Damaged,
                         testing::Values(DamagedCase{"cut.avi", "mkv"},
                                         DamagedCase{"cut.avi", "mp4"},
                                         DamagedCase{"dropout.ts", "mkv", true},
                                         DamagedCase{"dropout.ts", "mp4", true},
                                         DamagedCase{"dropout_back.ts", "mkv", true},
                                         DamagedCase{"dropout_back.ts", "mp4", true},
                                         DamagedCase{"dropout_back.ts", "ts", true},
                                         // Recovery points, no IDR picture:
                                         // every frame after the loss decodes.
                                         DamagedCase{"dropout_refresh.ts", "mkv", false, true},
                                         DamagedCase{"dropout_refresh.ts", "mp4", false, true},
                                         DamagedCase{"dropout_refresh.ts", "ts", false, true}),
                         CaseName<DamagedCase>);

// An MPEG-TS file that ends inside a TS packet of its video lost the end of
// that packet's frame, which the demuxer hands out unmarked as the last:
// it goes with the damaged-packet warning, and where it was the only frame
// nothing is left to copy.
TEST(Playable, TsCutInsideAPacketLosesTheCutFrame) {
  struct Case {
    const char* input;
    const char* extension;
    bool framesLeft;
  } cases[] = {
      {"ts_cut.ts", "mkv", true},
      {"ts_cut.ts", "mp4", true},
      {"ts_cut_first.ts", "mkv", false},
  };
  static const std::regex damagedLine(
      R"(Warning: stream 0: dropped a damaged packet of \d+ bytes)");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.extension);
    const std::string input = Fixture(c.input);
    const auto remux = RemuxInto(input, c.extension);
    const std::string& output = remux->output;
    const RunResult& run = remux->run;
    const std::vector<std::string> logged = LogMessages(run.err);
    ASSERT_FALSE(logged.empty()) << run.err;
    EXPECT_TRUE(std::regex_match(logged[0], damagedLine)) << logged[0];
    if (!c.framesLeft) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(logged, (std::vector<std::string>{logged[0], "No packets were copied"}));
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    for (size_t i = 1; i < logged.size(); ++i) {
      // The audio PES that the cut ends is the fragment gate's.
      EXPECT_NE(logged[i].find("bytes that holds no whole frame"), std::string::npos) << logged[i];
    }
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].packets, Probe(input).at(0).packets - 1);
    EXPECT_EQ(DecoderComplaints(output), "");
    EXPECT_EQ(DecodedFrames(output), out[0].packets);
    const GstDecoding decoded = GstDecode(output, 1, 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
  }
}

// A recording that begins inside an AAC frame hands out that frame's tail,
// without its ADTS header, first: it goes with one line, as mkvmerge drops
// it, and the rest of the sound is copied and plays.
TEST(Playable, AacThatBeginsInsideAFrameLosesOnlyTheTail) {
  const std::string input = Fixture("headless_aac.ts");
  TempDir dir;
  const std::string reference = dir.Path("mkvmerge.mkv");
  ASSERT_EQ(testing_support::Run({"mkvmerge", "-q", "-o", reference, input}).status, 0);
  const long theirs = Probe(reference).at(1).packets;
  for (const char* extension : {"mkv", "mp4", "ts"}) {
    SCOPED_TRACE(extension);
    const std::string output = dir.Path(std::string("out.") + extension);
    const RunResult run = RunMuxferry({input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> logged = LogMessages(run.err);
    ASSERT_EQ(logged.size(), 1u) << run.err;
    EXPECT_TRUE(std::regex_match(
        logged[0],
        std::regex(
            R"(Warning: stream 1: dropped a packet of \d+ bytes that holds no whole frame)")))
        << logged[0];
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].packets, Probe(input).at(1).packets - 1);
    EXPECT_EQ(out[1].packets, theirs) << "mkvmerge's audio frames";
    EXPECT_EQ(DecoderComplaints(output), "");
    const GstDecoding decoded = GstDecode(output, 1, 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
  }
}

// The MD5 of the audio that ffmpeg decodes from a file.
std::string DecodedAudioMd5(const std::string& file) {
  return testing_support::Run(
             {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"})
      .out;
}

// AAC in LATM framing goes into containers that store no LATM as plain AAC:
// every frame, decoding to the very samples of the input, and read as AAC
// by GStreamer and mkvmerge.
TEST(Playable, LatmGoesInAsPlainAac) {
  const std::string input = Fixture("latm.ts");
  const std::vector<ProbedStream> in = Probe(input);
  ASSERT_EQ(in.at(1).codec, "aac_latm");
  const std::string sound = DecodedAudioMd5(input);
  ASSERT_NE(sound, "");
  for (const char* extension : {"mkv", "mp4", "mov", "avi", "flv"}) {
    SCOPED_TRACE(extension);
    const auto remux = RemuxInto(input, extension);
    const std::string& output = remux->output;
    const RunResult& run = remux->run;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
    EXPECT_NE(run.out.find("Stream 1: audio (stream copy)"), std::string::npos) << run.out;
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].codec, "aac");
    EXPECT_EQ(out[1].packets, in[1].packets);
    EXPECT_EQ(DecodedAudioMd5(output), sound);
    EXPECT_EQ(DecoderComplaints(output), "");
    const GstDecoding decoded = GstDecode(output, 1, 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    const MkvIdentification mkv = MkvmergeIdentify(output);
    ASSERT_TRUE(mkv.ran && mkv.recognized && mkv.supported);
    ASSERT_EQ(mkv.tracks.size(), 2u);
    EXPECT_EQ(mkv.tracks[1].codec, "AAC");
  }
}

// QuickTime stores Indeo 4 under its RIFF FourCC, and GStreamer's reader
// takes the track for Indeo 4 (the data of the fixture is not Indeo, so
// nothing decodes it).
TEST(Playable, IndeoGoesIntoQuickTimeUnderItsRiffTag) {
  TempDir dir;
  const std::string input = Fixture("indeo4_tagged.avi");
  const std::string output = dir.Path("out.mov");
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Stream 0: video (stream copy)"), std::string::npos) << run.out;
  const std::vector<ProbedStream> out = Probe(output);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].codec, "indeo4");
  EXPECT_EQ(out[0].packets, Probe(input).at(0).packets);
  const RunResult demuxed = testing_support::Run(
      {"gst-launch-1.0", "-v", "filesrc", "location=" + output, "!", "qtdemux", "!", "fakesink"});
  EXPECT_NE(demuxed.out.find("caps = video/x-indeo, indeoversion=(int)4"), std::string::npos)
      << demuxed.out << demuxed.err;
  const MkvIdentification mkv = MkvmergeIdentify(output);
  ASSERT_TRUE(mkv.ran && mkv.recognized);
  ASSERT_EQ(mkv.tracks.size(), 1u);
  EXPECT_NE(mkv.tracks[0].codec.find("IV41"), std::string::npos) << mkv.tracks[0].codec;
}

// WavPack whose channel mask names fewer speakers than it has channels: the
// library's reader takes the mask's count (one), and so would the Matroska
// header. The output states the four channels the blocks hold, as
// mkvmerge's does, and GStreamer plays them.
TEST(Playable, WavPackKeepsTheChannelsItsBlocksState) {
  const std::string input = Fixture("four_channels.wv");
  const MkvIdentification theirs = MkvmergeIdentify(input);
  ASSERT_TRUE(theirs.ran && theirs.recognized);
  ASSERT_EQ(theirs.tracks.size(), 1u);
  ASSERT_EQ(theirs.tracks[0].audioChannels, 4) << "mkvmerge's reading of the input";
  const auto remux = RemuxInto(input, "mka");
  const std::string& output = remux->output;
  ASSERT_EQ(remux->run.status, 0) << remux->run.err;
  EXPECT_EQ(Probe(output).at(0).packets, Probe(input).at(0).packets);
  const RunResult probed = testing_support::Run(
      {"ffprobe", "-v", "error", "-show_entries", "stream=channels", "-of", "csv=p=0", output});
  EXPECT_EQ(probed.out, "4\n");
  const MkvIdentification mkv = MkvmergeIdentify(output);
  ASSERT_TRUE(mkv.ran && mkv.recognized && mkv.supported);
  ASSERT_EQ(mkv.tracks.size(), 1u);
  EXPECT_EQ(mkv.tracks[0].audioChannels, 4);
  const GstDiscovery gst = GstDiscover(output);
  ASSERT_TRUE(gst.ok) << gst.error;
  ASSERT_EQ(gst.streams.size(), 1u);
  EXPECT_EQ(gst.streams[0].channels, 4);
  const GstDecoding decoded = GstDecode(output, 0, 1);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.streams.size(), 1u);
  EXPECT_GT(decoded.streams[0].buffers, 0);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs that fail before anything is written to the output leave no file
// they created, and an existing one as it was: a header the writer refuses
// (two streams for a writer of one), and streams refused before it (H.264
// into Ogg; a stream probing could not size, which the Matroska writer
// refuses after it has begun its header).
TEST(Playable, FailuresBeforeTheHeaderLeaveTheOutputAsItWas) {
  constexpr const char* kHeader = "Failed to write header: WriteHeader: failed to write header";
  struct Case {
    const char* name;
    const char* fixture;
    long keep;  // bytes of the fixture kept; -1: all
    const char* output;
    const char* message;
  } cases[] = {
      {"two H.264 streams into raw H.264", "two_video.mkv", -1, "out.h264", kHeader},
      {"H.264 into Ogg", "av.mp4", -1, "out.ogg",
       "Failed to copy stream 0: h264 cannot be stored in ogg; it can be stored in "},
      {"MPEG-TS cut after three packets into Matroska", "av.ts", 564, "out.mkv",
       "Failed to copy stream 0: h264 cannot be stored in matroska; it can be stored in ts"},
      {"FLAC into WebM", "audio.flac", -1, "out.webm",
       "Failed to copy stream 0: flac cannot be stored in webm; it can be stored in mkv, "},
  };
  const std::string old = "an older file that must survive\n";
  for (const Case& c : cases) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (exists ? ", over a file" : ", no file before"));
      TempDir dir;
      std::string input = Fixture(c.fixture);
      if (c.keep >= 0) {
        input = dir.Path(std::string("cut-") + c.fixture);
        WriteFile(input, ReadFile(Fixture(c.fixture)).substr(0, static_cast<size_t>(c.keep)));
      }
      const std::string output = dir.Path(c.output);
      if (exists) {
        WriteFile(output, old);
      }
      const RunResult run = RunMuxferry({input, output});
      EXPECT_EQ(run.status, 1);
      const std::vector<std::string> logged = LogMessages(run.err);
      ASSERT_EQ(logged.size(), 1u) << run.err;
      EXPECT_EQ(logged[0].rfind(c.message, 0), 0u) << logged[0];
      if (exists) {
        EXPECT_EQ(ReadFile(output), old);
      } else {
        EXPECT_FALSE(fs::exists(output));
      }
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir.Path(""))) {
        left.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(left.size(), (c.keep >= 0 ? 1u : 0u) + (exists ? 1u : 0u)) << "no stray file";
    }
  }
}

}  // namespace
}  // namespace testing_support
