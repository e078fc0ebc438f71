// Faults that other projects' real test media showed: runs that ended in
// success with pictures or sound that do not decode, and refusals of what
// the container plays. The real binary on files made to show each fault,
// and on the real files where apt could fetch them; every output is read
// back by ffmpeg's decoders and GStreamer.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "readers.h"
#include "support.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// MPEG-4 Part 2 from MP4 keeps its VOL header in the sample description;
// MPEG-TS and MPEG-PS have no place for it, so it goes before every
// keyframe, and every picture decodes. (GStreamer reads MPEG-4 Part 2 in
// MPEG-PS as MPEG-2 video, the command line's own files too: only ffmpeg
// reads that one back.)
TEST(Wild, DecoderConfigurationGoesInBandWhereTheOutputHasNoPlaceForIt) {
  const struct Case {
    const char* input;
    const char* extension;
    bool gstreamerReadsIt;
  } cases[] = {{"mpeg4_aac.mp4", "ts", true}, {"mpeg4.mp4", "mpg", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.extension);
    const std::string input = Fixture(c.input);
    const long frames = DecodedFrames(input);
    ASSERT_GT(frames, 0);
    const auto remux = RemuxInto(input, c.extension);
    ASSERT_EQ(remux->run.status, 0) << remux->run.err;
    EXPECT_TRUE(LogMessages(remux->run.err).empty()) << remux->run.err;
    EXPECT_EQ(DecodedFrames(remux->output), frames);
    EXPECT_EQ(DecoderComplaints(remux->output), "");
    if (c.gstreamerReadsIt) {
      const GstDecoding decoded = GstDecode(remux->output, 1, 1);
      EXPECT_TRUE(decoded.ok) << decoded.error;
      ASSERT_EQ(decoded.streams.size(), 2u);
      EXPECT_EQ(decoded.streams[0].buffers, frames);
      EXPECT_GT(decoded.streams[1].buffers, 0);
    }
  }
}

// The seconds a file lasts as ffprobe states it; -1 when it states none.
double StatedSeconds(const std::string& file) {
  const RunResult run =
      Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  const std::vector<std::vector<std::string>> rows = CsvRows(run.out);
  return rows.empty() || rows[0].empty() || rows[0][0] == "N/A" ? -1 : std::stod(rows[0][0]);
}

// AVI gives FLAC packets no duration: each gets its frame's, so that the
// output lasts as long as the sound, its short last frame included, and a
// file of one frame has a length at all.
TEST(Wild, AudioFromAviLastsToItsLastSample) {
  const struct Case {
    const char* input;
    double seconds;
  } cases[] = {{"flac.avi", 3.0}, {"flac_one.avi", 0.05}};
  for (const Case& c : cases) {
    for (const char* extension : {"ogg", "mkv", "mka", "flac"}) {
      SCOPED_TRACE(std::string(c.input) + " -> " + extension);
      const std::string input = Fixture(c.input);
      const auto remux = RemuxInto(input, extension);
      ASSERT_EQ(remux->run.status, 0) << remux->run.err;
      EXPECT_TRUE(LogMessages(remux->run.err).empty()) << remux->run.err;
      EXPECT_NEAR(StatedSeconds(remux->output), c.seconds, 0.002);
      EXPECT_EQ(DecoderComplaints(remux->output), "");
      EXPECT_EQ(DecodedFrames(remux->output, "a:0"), DecodedFrames(input, "a:0"));
      const GstDecoding decoded = GstDecode(remux->output, 0, 1);
      EXPECT_TRUE(decoded.ok) << decoded.error;
      ASSERT_EQ(decoded.streams.size(), 1u);
      EXPECT_NEAR(decoded.streams[0].last, c.seconds, 0.002);
    }
  }
}

// The samples of the file's first audio stream that ffmpeg's decoder gives.
long DecodedSamples(const std::string& file) {
  const RunResult run = Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "frame=nb_samples", "-of", "csv=p=0", file});
  long samples = 0;
  for (const std::vector<std::string>& row : CsvRows(run.out)) {
    samples += row.empty() ? 0 : std::stol(row[0]);
  }
  return samples;
}

// The library's Matroska reader counts a TTA stream's samples from the
// file's duration, which the writer rounds to whole milliseconds, and its
// decoder then rejects the short last frame: the duration is stated to the
// sample, and every sample decodes, a file of one short frame too.
// (GStreamer here has no TTA decoder for Matroska's TTA: it reads the .tta
// itself only. mkvmerge reads the track.)
TEST(Wild, TtaInMatroskaDecodesToItsLastSample) {
  for (const char* input : {"tta.tta", "tta_one.tta"}) {
    for (const char* extension : {"mka", "mkv"}) {
      SCOPED_TRACE(std::string(input) + " -> " + extension);
      const std::string file = Fixture(input);
      const long samples = DecodedSamples(file);
      ASSERT_GT(samples, 0);
      const auto remux = RemuxInto(file, extension);
      ASSERT_EQ(remux->run.status, 0) << remux->run.err;
      EXPECT_TRUE(LogMessages(remux->run.err).empty()) << remux->run.err;
      EXPECT_EQ(DecoderComplaints(remux->output), "");
      EXPECT_EQ(DecodedSamples(remux->output), samples);
      EXPECT_NEAR(StatedSeconds(remux->output), static_cast<double>(samples) / 44100.0, 1e-6);
      const MkvIdentification mkv = MkvmergeIdentify(remux->output);
      EXPECT_TRUE(mkv.supported) << remux->output;
      ASSERT_EQ(mkv.tracks.size(), 1u);
      EXPECT_EQ(mkv.tracks[0].audioSamplingFrequency, 44100);
      EXPECT_TRUE(mkv.errors.empty() && mkv.warnings.empty());
    }
  }
}

// MP4 names MPEG-1 Layer II by the object type of every MPEG-1 audio
// layer, which the library reads as MP3: the stream is named by its frames'
// layer, each packet's frame judged by its own header, and all of them are
// copied. (FLV, which stores Layer III only, refuses it: see the runs.)
TEST(Wild, LayerTwoReadAsMp3KeepsEveryFrame) {
  const std::string input = Fixture("mp2.mp4");
  const long frames = DecodedFrames(input, "a:0");
  ASSERT_GT(frames, 0);
  const GstDecoding theirs = GstDecode(input, 0, 1);
  ASSERT_TRUE(theirs.ok) << theirs.error;
  ASSERT_EQ(theirs.streams.size(), 1u);
  for (const char* extension : {"mka", "mkv", "ts", "mp4"}) {
    SCOPED_TRACE(extension);
    const auto remux = RemuxInto(input, extension);
    ASSERT_EQ(remux->run.status, 0) << remux->run.err;
    EXPECT_TRUE(LogMessages(remux->run.err).empty()) << remux->run.err;
    EXPECT_EQ(DecoderComplaints(remux->output), "");
    EXPECT_EQ(DecodedFrames(remux->output, "a:0"), frames);
    const GstDecoding decoded = GstDecode(remux->output, 0, 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.streams.size(), 1u);
    // At least what it decodes of the input, whose edit list (where the
    // input's writer states the encoder's delay) it may apply to one frame
    // more than the output's container carries.
    EXPECT_GE(decoded.streams[0].buffers, theirs.streams[0].buffers);
    EXPECT_LE(decoded.streams[0].buffers, frames);
    if (std::string(extension) == "mka") {
      const MkvIdentification mkv = MkvmergeIdentify(remux->output);
      ASSERT_EQ(mkv.tracks.size(), 1u);
      EXPECT_EQ(mkv.tracks[0].codec, "MP2");
    }
  }
}

// AAC in LATM whose configuration changes mid-stream (a stereo and a 5.1
// recording joined) goes whole into MPEG-TS, which carries LATM as it is.
// Matroska and MP4 state one configuration per stream, and every frame
// after the change would not decode: the run fails, says when and where
// the stream can go, and leaves no output.
TEST(Wild, LatmWhoseConfigurationChangesGoesWholeOrNotAtAll) {
  const std::string input = Fixture("latm_joined.ts");
  for (const char* writer : {"matroska", "mp4"}) {
    SCOPED_TRACE(writer);
    const auto remux = RemuxInto(input, std::string(writer) == "mp4" ? "mp4" : "mkv");
    EXPECT_EQ(remux->run.status, 1);
    const std::vector<std::string> logged = LogMessages(remux->run.err);
    ASSERT_EQ(logged.size(), 1u) << remux->run.err;
    EXPECT_TRUE(std::regex_match(
        logged[0],
        std::regex("Failed to copy stream 1: its AAC configuration changes at 2\\.0\\d s, "
                   "and " +
                   std::string(writer) +
                   " states one per stream; it can be stored as it is in ts")))
        << logged[0];
    EXPECT_FALSE(fs::exists(remux->output));
  }
  const auto remux = RemuxInto(input, "ts");
  ASSERT_EQ(remux->run.status, 0) << remux->run.err;
  EXPECT_TRUE(LogMessages(remux->run.err).empty()) << remux->run.err;
  EXPECT_EQ(DecoderComplaints(remux->output), "");
  EXPECT_EQ(DecodedFrames(remux->output, "a:0"), DecodedFrames(input, "a:0"));
  // GStreamer reads the sound of both recordings as it reads the input's.
  const GstDecoding decoded = GstDecode(remux->output, 1, 1);
  const GstDecoding theirs = GstDecode(input, 1, 1);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.streams.size(), 2u);
  ASSERT_EQ(theirs.streams.size(), 2u);
  EXPECT_GT(decoded.streams[1].buffers, 0);
  EXPECT_EQ(decoded.streams[1].buffers, theirs.streams[1].buffers);
}

// A run of one file into one container: the report's stream lines, and
// either the run's one log line (it fails, and makes no output) or success.
struct RunCase {
  const char* input;
  const char* extension;
  std::vector<std::string> streamLines;
  const char* failure = nullptr;
  // The copied video's data is that of its codec (not a retagged stream),
  // so that decoders can be asked about it.
  bool decodable = true;
  // GStreamer reads the output: its program stream reader takes every video
  // stream without a stream map for MPEG video.
  bool gstreamerReads = true;

  friend void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

const RunCase kRuns[] = {
    // QuickTime readers decode Indeo 3 under IV32 and FFV1 under its FourCC.
    {"homer.avi", "mov", {"Stream 0: video (stream copy)"}},
    {"dummy_video.avi", "mov", {"Stream 0: video (stream copy)"}},
    {"ffv1.avi", "mov", {"Stream 0: video (stream copy)"}},
    {"indeo3_tagged.avi", "mov", {"Stream 0: video (stream copy)"}, nullptr, false},
    // Raw 4:2:0 would go into QuickTime as 'raw ' at a depth no reader maps
    // back; Matroska and AVI store it as I420.
    {"i420.avi",
     "mov",
     {"Stream 0: video (skipped - rawvideo cannot be stored in mov)",
      "Stream 1: audio (stream copy)"},
     "Failed to copy stream 0: rawvideo cannot be stored in mov; it can be stored in mkv, avi"},
    {"i420.avi", "mkv", {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)"}},
    {"i420.avi", "avi", {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)"}},
    // The Matroska writer declares RealVideo but refuses it at the header:
    // no container of the advice takes it.
    {"rmvb.rmvb",
     "avi",
     {"Stream 0: video (skipped - rv10 cannot be stored in avi)", "Stream 1: audio (stream copy)"},
     "Failed to copy stream 0: rv10 cannot be stored in avi, nor in mkv, webm, mp4, mov, ts, flv, "
     "avi or ogg"},
    {"rmvb.rmvb",
     "mkv",
     {"Stream 0: video (skipped - rv10 cannot be stored in matroska)",
      "Stream 1: audio (stream copy)"},
     "Failed to copy stream 0: rv10 cannot be stored in matroska, nor in mkv, webm, mp4, mov, ts, "
     "flv, avi or ogg"},
    {"rv10.rm",
     "mkv",
     {"Stream 0: video (skipped - rv10 cannot be stored in matroska)",
      "Stream 1: audio (stream copy)"},
     "Failed to copy stream 0: rv10 cannot be stored in matroska, nor in mkv, webm, mp4, mov, ts, "
     "flv, avi or ogg"},
    // A cover the Matroska writer refuses goes; the sound stays.
    {"bmp_cover.mp3",
     "mka",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - bmp cover art cannot be stored in matroska)"}},
    {"bmp_cover.mp3",
     "mkv",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - bmp cover art cannot be stored in matroska)"}},
    // Nor does a cover go where it would be one more stream, or be lost:
    // MPEG-TS would make it private data, AVI and MPEG-PS a video of one
    // frame, and QuickTime's metadata has no cover.
    {"cover.mp3",
     "ts",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - mjpeg cover art cannot be stored in mpegts)"}},
    {"cover.mp3",
     "avi",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - mjpeg cover art cannot be stored in avi)"}},
    {"cover.mp3",
     "mpg",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - mjpeg cover art cannot be stored in mpeg)"}},
    {"cover.m4a",
     "mov",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - png cover art cannot be stored in mov)"}},
    {"cover.m4a",
     "ts",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - png cover art cannot be stored in mpegts)"}},
    {"cover.m4a",
     "flv",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - png cover art cannot be stored in flv)"}},
    // Layer II that MP4's reader names MP3 is named by its frames.
    {"mp2.mp4",
     "flv",
     {"Stream 0: audio (skipped - mp2 cannot be stored in flv)"},
     "Failed to copy stream 0: mp2 cannot be stored in flv; it can be stored in mkv, mp4, mov, ts, "
     "avi"},
    // A program stream's readers find the video codec from its bytes: H.264
    // and HEVC from MP4 and Matroska go in with start codes, and codecs that
    // nothing finds there are refused.
    {"h264_ac3.mkv",
     "mpg",
     {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)"},
     nullptr,
     true,
     false},
    {"rp_closed_hevc.mp4", "mpg", {"Stream 0: video (stream copy)"}, nullptr, true, false},
    {"ffv1.avi",
     "mpg",
     {"Stream 0: video (skipped - ffv1 cannot be stored in mpeg)"},
     "Failed to copy stream 0: ffv1 cannot be stored in mpeg; it can be stored in mkv, mov, avi"},
    {"mjpeg.avi",
     "mpg",
     {"Stream 0: video (skipped - mjpeg cannot be stored in mpeg)"},
     "Failed to copy stream 0: mjpeg cannot be stored in mpeg; it can be stored in mkv, mp4, mov, "
     "avi"},
    // Raw pictures in AVI without a FourCC are read by their bit depth:
    // Bayer pictures would read back as no pixel format.
    {"chunked.mlv",
     "avi",
     {"Stream 0: video (skipped - rawvideo cannot be stored in avi)"},
     "Failed to copy stream 0: rawvideo cannot be stored in avi, nor in mkv, webm, mp4, mov, ts, "
     "flv, avi or ogg"},
    // An audio stream without a packet has no sound to lose.
    {"silent_adpcm.avi",
     "mov",
     {"Stream 0: video (stream copy)", "Stream 1: audio (skipped - no data)"}},
    {"silent_adpcm.avi",
     "ts",
     {"Stream 0: video (stream copy)", "Stream 1: audio (skipped - no data)"}},
    {"silent_adpcm.avi",
     "mkv",
     {"Stream 0: video (stream copy)", "Stream 1: audio (skipped - no data)"}},
    {"silent_adpcm.avi",
     "avi",
     {"Stream 0: video (stream copy)", "Stream 1: audio (skipped - no data)"}},
    // A cover picture alone is no copy of the file.
    {"cover_only.m4b",
     "ts",
     {"Stream 0: audio (stream copy)",
      "Stream 1: video (skipped - mjpeg cover art cannot be stored in mpegts)"},
     "No packets were copied"},
    {"cover_only.m4b",
     "mp4",
     {"Stream 0: audio (stream copy)", "Stream 1: video (stream copy)"},
     "No packets were copied"},
    {"cover_only.m4b",
     "m4a",
     {"Stream 0: audio (stream copy)", "Stream 1: video (stream copy)"},
     "No packets were copied"},
    {"cover_only.m4b",
     "mkv",
     {"Stream 0: audio (stream copy)", "Stream 1: video (cover art as an attachment)"},
     "No packets were copied"},
};

class Runs : public testing::TestWithParam<RunCase> {};

// The report names each stream's fate in order. A run that fails says so
// in one line and leaves no output; one that succeeds counts the packets
// the output holds and has every copied stream decode, in ffmpeg (every
// video frame of the input) and in GStreamer.
TEST_P(Runs, EndAsTheirStreamsAllow) {
  const RunCase& c = GetParam();
  if (const std::string missing = NotFetched(c.input); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const std::string input = Fixture(c.input);
  const auto remux = RemuxInto(input, c.extension);
  const RunResult& run = remux->run;
  std::vector<std::string> streamLines;
  for (size_t at = run.out.find("\nStream "); at != std::string::npos;
       at = run.out.find("\nStream ", at + 1)) {
    streamLines.push_back(run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1));
  }
  EXPECT_EQ(streamLines, c.streamLines) << run.out;
  const std::vector<std::string> logged = LogMessages(run.err);
  if (c.failure != nullptr) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(logged, std::vector<std::string>{c.failure}) << run.err;
    EXPECT_FALSE(fs::exists(remux->output));
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(logged.empty()) << run.err;
  const std::vector<ProbedStream> out = Probe(remux->output);
  int video = 0;
  int audio = 0;
  for (const std::string& line : c.streamLines) {
    if (line.find("(stream copy)") != std::string::npos) {
      (line.find(": video") != std::string::npos ? video : audio)++;
    }
  }
  ASSERT_EQ(out.size(), static_cast<size_t>(video + audio));
  // The count reported is what a reader finds in the file.
  EXPECT_EQ(CompletedPackets(run.out), TotalPackets(out)) << run.out;
  if (!c.decodable) {
    return;
  }
  EXPECT_EQ(DecoderComplaints(remux->output), "");
  const long frames = video > 0 ? DecodedFrames(input) : 0;
  if (video > 0) {
    ASSERT_GT(frames, 0);
    EXPECT_EQ(DecodedFrames(remux->output), frames);
  }
  if (audio > 0) {
    EXPECT_GT(DecodedFrames(remux->output, "a:0"), 0);
  }
  if (!c.gstreamerReads) {
    return;
  }
  const GstDecoding decoded = GstDecode(remux->output, video, audio);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.streams.size(), static_cast<size_t>(video + audio));
  for (const GstDecodedStream& stream : decoded.streams) {
    EXPECT_GT(stream.buffers, 0) << stream.type;
    if (stream.type == "video") {
      EXPECT_EQ(stream.buffers, frames);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Wild, Runs, testing::ValuesIn(kRuns), CaseName<RunCase>);

}  // namespace
}  // namespace testing_support
