// End-to-end tests: the real muxferry binary on generated media files, with
// the outputs read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "readers.h"
#include "support.h"

extern "C" {
#include <libavformat/version.h>
}

namespace {

namespace fs = std::filesystem;
using testing_support::CopyReport;
using testing_support::DecodedHash;
using testing_support::Fixture;
using testing_support::LogMessages;
using testing_support::Probe;
using testing_support::ProbedStream;
using testing_support::RunMuxferry;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TotalPackets;

// The command line test compares all of standard output with this text, final newline included, so
// a change to the program's usage message must be made here too.
constexpr const char* kUsage =
    "Usage: muxferry <input> <output>\nExample: muxferry input.mp4 output.flv\n";

// Checks that output stream j holds exactly what input stream sources[j]
// held: same codec, same packets, same decoded frames, same time span
// within one frame.
void ExpectCopied(const std::string& input, const std::string& output,
                  const std::vector<int>& sources) {
  // Both vectors are indexed by stream number within their file, which is how sources refers to
  // the input.
  const std::vector<ProbedStream> in = Probe(input);
  const std::vector<ProbedStream> out = Probe(output);
  // A mismatch here returns from this helper only, not from the test that called it. It also keeps
  // out[j] within bounds in the loop below.
  ASSERT_EQ(out.size(), sources.size()) << output;
  // Decoded hashes are addressed per type: "v:0" is the first video stream.
  int videoSeen = 0;
  int audioSeen = 0;
  for (size_t j = 0; j < sources.size(); ++j) {
    SCOPED_TRACE("output stream " + std::to_string(j));
    // at() throws on a source index the input does not have, and GoogleTest reports that as a
    // failure of the test instead of reading past the end.
    const ProbedStream& src = in.at(static_cast<size_t>(sources[j]));
    EXPECT_EQ(out[j].type, src.type);
    EXPECT_EQ(out[j].codec, src.codec);
    EXPECT_EQ(out[j].packets, src.packets);
    // Containers keep time in different units, FLV in whole milliseconds for example, so
    // timestamps may be rounded on the way. The allowance is one packet plus 2 ms: with a longest
    // packet of 0.040 the spans may differ by 0.042.
    EXPECT_NEAR(out[j].span, src.span, src.longestPacket + 0.002);
    int inputNth = 0;
    // Turns an absolute stream number into a per-type one by counting earlier input streams of the
    // same type. For an input of audio then video, source 1 is the video: stream 0 is audio and
    // adds nothing, so the result is 0 and the stream is read as "v:0".
    for (int k = 0; k < sources[j]; ++k) {
      inputNth += in[static_cast<size_t>(k)].type == src.type;
    }
    // Everything that is not video is addressed as audio, so sources may list video and audio
    // streams only.
    const std::string kind = src.type == "video" ? "v:" : "a:";
    // The output number needs no inner loop because the outputs are visited in order. The old
    // value is used and the counter of that type alone moves on.
    const int outputNth = src.type == "video" ? videoSeen++ : audioSeen++;
    EXPECT_EQ(DecodedHash(output, kind + std::to_string(outputNth)),
              DecodedHash(input, kind + std::to_string(inputNth)));
  }
}

// Anything but exactly two arguments is a usage error, before any file is
// opened: with three, the second would otherwise be taken for the output
// and replaced (two inputs and an output, or a glob that matched three).
TEST(CommandLine, AnythingButTwoArgumentsPrintsUsage) {
  TempDir dir;
  const std::string second = dir.Path("clip2.mp4");
  const std::string original = testing_support::ReadFile(Fixture("av.mp4"));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"input.mp4"},
      {Fixture("av.mp4"), second, dir.Path("merged.mkv")},
      {Fixture("av.mp4"), second, dir.Path("merged.mkv"), "-x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    std::ofstream(second, std::ios::binary) << original;
    const RunResult run = RunMuxferry(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testing_support::ReadFile(second), original) << "the second file was written";
    EXPECT_FALSE(fs::exists(dir.Path("merged.mkv")));
  }
}

// Media written to standard output stays clean: the report goes to
// standard error, and the stream on standard output reads back with every
// packet (by mkvmerge for Matroska). "-" reads the input from standard
// input. The container comes from the output's name: a link to standard
// output with the container's extension, or the library's pipe: protocol
// with the extension after it ("pipe:1.ts"), on every FFmpeg series (7's
// pipe protocol takes a descriptor number alone).
TEST(CommandLine, MediaOnStandardOutputKeepsTheReportOut) {
  struct Case {
    const char* name;
    const char* input;
    bool fromStandardInput;
    const char* output;  // a name in the test's directory, linked to /dev/stdout
    bool pipeProtocol;   // the output is the library's pipe: URL instead
  };
  // Matroska written to a pipe needs the codec configuration at the header,
  // which MP4 states and MPEG-TS does not.
  const std::vector<Case> cases = {
      {"Matroska on standard output", "av.mp4", false, "out.mkv", false},
      {"MPEG-TS from standard input to standard output", "av.ts", true, "out.ts", false},
      {"pipe:1.mkv", "av.mp4", false, "pipe:1.mkv", true},
      {"pipe:1.ts", "av.mkv", false, "pipe:1.ts", true},
      {"pipe:.ts from standard input", "av.ts", true, "pipe:.ts", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = Fixture(c.input);
    TempDir dir;
    const std::string extension = fs::path(c.output).extension().string();
    const std::string saved = dir.Path("saved" + extension);
    std::string output = c.output;
    if (!c.pipeProtocol) {
      output = dir.Path(c.output);
      fs::create_symlink("/dev/stdout", output);
    }
    const std::string command = "'" + testing_support::MuxferryBinary() + "' " +
                                (c.fromStandardInput ? "- < '" + input + "'" : "'" + input + "'") +
                                " '" + output + "' > '" + saved + "'";
    const RunResult run = testing_support::Run({"bash", "-c", command});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("\nRemuxing complete! Processed "), std::string::npos) << run.err;
    std::ifstream savedFile(saved, std::ios::binary);
    const std::string media((std::istreambuf_iterator<char>(savedFile)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(media.find("Remuxing"), std::string::npos) << "the report is inside the media";
    EXPECT_EQ(media.find("Input: "), std::string::npos) << "the report is inside the media";
    EXPECT_EQ(testing_support::Run({"ffmpeg", "-v", "error", "-i", saved, "-f", "null", "-"}).err,
              "")
        << "the media does not decode cleanly";
    const std::vector<ProbedStream> in = Probe(input);
    const std::vector<ProbedStream> out = Probe(saved);
    ASSERT_EQ(out.size(), in.size()) << "what reached standard output does not read back";
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[i].packets, in[i].packets) << "stream " << i;
    }
    const testing_support::GstDecoding decoded = testing_support::GstDecode(saved, 1, 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    if (extension == ".mkv") {
      const testing_support::MkvIdentification mkv = testing_support::MkvmergeIdentify(saved);
      ASSERT_TRUE(mkv.ran);
      EXPECT_TRUE(mkv.recognized && mkv.supported);
      EXPECT_TRUE(mkv.errors.empty()) << mkv.errors.front();
      EXPECT_EQ(mkv.tracks.size(), in.size());
    }
  }
}

// A container whose writer must seek back in its output (MP4 without
// fragments) is refused on a pipe before anything is written, with the
// containers that can go there, whether standard output is named as the
// library's pipe: or through a link.
TEST(CommandLine, MediaOnStandardOutputInAContainerThatSeeksIsRefused) {
  const std::string refusal =
      "Failed to copy stream 0: h264 cannot be stored in mp4 on a pipe; it can be stored in mkv, "
      "ts, flv, avi";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to standard output" : "pipe:1.mp4");
    TempDir dir;
    std::string output = "pipe:1.mp4";
    if (link) {
      output = dir.Path("out.mp4");
      fs::create_symlink("/dev/stdout", output);
    }
    const std::string saved = dir.Path("saved.mp4");
    const RunResult run = testing_support::Run(
        {"bash", "-c",
         "'" + testing_support::MuxferryBinary() + "' '" + Fixture("av.mp4") + "' '" + output +
             "' | cat > '" + saved + "'; exit ${PIPESTATUS[0]}"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{refusal}) << run.err;
    EXPECT_NE(
        run.err.find("\nStream 0: video (skipped - h264 cannot be stored in mp4 on a pipe)\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(fs::file_size(saved), 0u) << "media went to standard output";
  }
}

// Matroska outputs carry no CRC-32 element in their clusters: no
// reader checks one, and hashing every byte again is most of the writer's
// work on a high-bitrate copy. The command line's file has them, which the
// count is checked on.
TEST(Output, MatroskaWithoutClusterChecksums) {
  for (const auto& [input, extension] :
       {std::pair{"av.mp4", "mkv"}, std::pair{"audio.flac", "mka"}}) {
    SCOPED_TRACE(extension);
    TempDir dir;
    const std::string output = dir.Path(std::string("out.") + extension);
    const RunResult run = RunMuxferry({Fixture(input), output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing_support::MatroskaChecksums(output), 0);
    const std::string reference = dir.Path(std::string("cli.") + extension);
    ASSERT_EQ(testing_support::Run(
                  {"ffmpeg", "-v", "error", "-i", Fixture(input), "-c", "copy", reference})
                  .status,
              0);
    EXPECT_GT(testing_support::MatroskaChecksums(reference), 0);
  }
}

// The write calls of a traced run and the bytes they wrote.
struct Writes {
  long calls = 0;
  long long bytes = 0;
};
// Returns the calls of strace's log `trace` whose lines hold `marker`, the
// descriptor's file as strace -y prints it after the descriptor ("<PATH",
// "<pipe:[").
Writes WritesIn(const std::string& trace, const std::string& marker) {
  Writes writes;
  for (const std::string& line : testing_support::Lines(trace)) {
    const size_t result = line.rfind(") = ");
    if (line.find(marker) == std::string::npos || result == std::string::npos) {
      continue;
    }
    ++writes.calls;
    writes.bytes += std::stoll(line.substr(result + 4));
  }
  return writes;
}

// A file is written in blocks of 256 KiB, whatever the writer does between
// its packets (MPEG-TS and FLV flush after each, Matroska after each
// cluster): a call per block, and a few after the writer seeks back to
// patch a size or an index. A pipe has a reader waiting for each packet
// and gets them as they are written: at least a call per video packet.
TEST(Output, FilesAreWrittenInBlocksPipesPerPacket) {
  constexpr long long kBlock = 256 * 1024;
  const std::string input = Fixture("status.ts");
  const std::vector<ProbedStream> in = Probe(input);
  ASSERT_EQ(in.size(), 2u);
  ASSERT_EQ(in[0].type, "video");
  // LeakSanitizer cannot run under ptrace.
  const std::string noLeakCheck = testing_support::AppendedEnv("ASAN_OPTIONS", "detect_leaks=0");
  for (const char* extension : {"mkv", "mp4", "ts"}) {
    SCOPED_TRACE(extension);
    TempDir dir;
    const std::string output = dir.Path(std::string("out.") + extension);
    const std::string trace = dir.Path("writes.log");
    const RunResult run = testing_support::Run(
        {"strace", "-f", "-y", "-qq", "-e", "trace=write,writev,pwrite64", "-o", trace, "-E",
         noLeakCheck, testing_support::MuxferryBinary(), input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto size = static_cast<long long>(fs::file_size(output));
    ASSERT_GT(size, 2 * kBlock);
    // Every file of the directory: the output is written into a file of
    // its own (unnamed, or named after it) until it takes its name.
    const Writes writes = WritesIn(testing_support::ReadFile(trace), "<" + dir.Path(""));
    EXPECT_GE(writes.bytes, size);
    EXPECT_LE(writes.calls, size / kBlock + 4) << writes.bytes << " bytes";
  }
  TempDir dir;
  const std::string output = dir.Path("out.ts");
  fs::create_symlink("/dev/stdout", output);
  const std::string trace = dir.Path("writes.log");
  const std::string command = "strace -f -y -qq -e trace=write -o '" + trace + "' -E '" +
                              noLeakCheck + "' '" + testing_support::MuxferryBinary() + "' '" +
                              input + "' '" + output + "' | cat > '" + dir.Path("saved.ts") + "'";
  const RunResult run = testing_support::Run({"bash", "-o", "pipefail", "-c", command});
  ASSERT_EQ(run.status, 0) << run.err;
  // The sanitizers write a byte into pipes of their own to test memory:
  // the media's pipe is the one that took the most bytes.
  const std::string log = testing_support::ReadFile(trace);
  std::set<std::string> pipes;
  static const std::regex pipe(R"(<pipe:\[\d+\]>)");
  for (std::sregex_iterator at(log.begin(), log.end(), pipe), end; at != end; ++at) {
    pipes.insert(at->str());
  }
  Writes writes;
  for (const std::string& name : pipes) {
    const Writes into = WritesIn(log, name);
    if (into.bytes > writes.bytes) {
      writes = into;
    }
  }
  EXPECT_EQ(writes.bytes, static_cast<long long>(fs::file_size(dir.Path("saved.ts"))));
  EXPECT_GE(writes.calls, in[0].packets);
}

TEST(CommandLine, MissingInputIsOneLogLine) {
  TempDir dir;
  const std::string input = dir.Path("missing.mp4");
  const RunResult run = RunMuxferry({input, dir.Path("out.flv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing_support::Lines(run.err).size(), 1u) << run.err;
  // Comparing the whole vector fixes both the text and the number of messages. Code -2 is the
  // negated ENOENT, which is how FFmpeg reports a file that does not exist.
  EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{"Failed to open input " + input +
                                                           ": OpenInput: failed to open input "
                                                           "(code: -2)"});
  EXPECT_FALSE(fs::exists(dir.Path("out.flv")));
}

TEST(Remux, Mp4ToFlvPrintsEveryLine) {
  TempDir dir;
  const std::string input = Fixture("av.mp4");
  const std::string output = dir.Path("out.flv");
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole of standard output is compared, so an extra, missing or reordered line fails. The
  // packet total comes from probing the input, not the output, so lost packets cannot lower the
  // expectation as well.
  EXPECT_EQ(run.out, "Input: " + input +
                         "\n"
                         "\nStream 0: video (stream copy)\n"
                         "\nStream 1: audio (stream copy)\n"
                         "\nOutput: " +
                         output + "\nOutput has 2 streams\n" +
                         CopyReport(TotalPackets(Probe(input), {0, 1}), output));
  // The library describes both sides on standard error; nothing is logged.
  EXPECT_NE(run.err.find("Input #0, mov,mp4"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Output #0, flv"), std::string::npos) << run.err;
  EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
  ExpectCopied(input, output, {0, 1});
}

// How a container pair ends.
enum class Outcome {
  Copies,   // every packet, frame and second
  Refuses,  // streams the container cannot store are left out with their
            // line, the rest copied; without a video stream or any audio,
            // the run fails before the output is made, with where the
            // stream can go
};

// Every container pair that can hold the codecs gives a file with the same
// packets, frames and duration; the others leave out the streams the
// container cannot store, as its writer says before the header.
struct ContainerCase {
  const char* input;
  // Written without the dot, since the test appends it to "out.". It is also the container name
  // expected in the skip line, so a row with refused streams needs an extension equal to the name
  // the program prints.
  const char* extension;
  Outcome outcome;
  // Empty by default, so rows that refuse nothing can leave it out.
  std::vector<int> refused = {};  // Outcome::Refuses: the input streams left out

  // GoogleTest finds this by argument lookup and uses it to show the parameter in its messages;
  // without it the struct would be printed as raw bytes.
  friend void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

class ContainerMatrix : public testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerMatrix, CopiesEveryPacketOrRefusesBeforeTheHeader) {
  const ContainerCase& c = GetParam();
  const std::string input = Fixture(c.input);
  TempDir dir;
  const std::string output = dir.Path(std::string("out.") + c.extension);
  const RunResult run = RunMuxferry({input, output});
  const std::vector<ProbedStream> streams = Probe(input);
  std::vector<int> copied;
  for (int i = 0; i < static_cast<int>(streams.size()); ++i) {
    if (std::find(c.refused.begin(), c.refused.end(), i) == c.refused.end()) {
      copied.push_back(i);
      continue;
    }
    // The writers of these rows are named as their extensions are; a
    // writer of audio files leaves video out as such.
    const ProbedStream& refused = streams[static_cast<size_t>(i)];
    const std::string head = "\nStream " + std::to_string(i) + ": " + refused.type + " (skipped - ";
    const std::string line = head + refused.codec + " cannot be stored in " + c.extension + ")\n";
    const std::string audioOnly = head + "audio-only output)\n";
    EXPECT_TRUE(run.out.find(line) != std::string::npos ||
                (refused.type == "video" && run.out.find(audioOnly) != std::string::npos))
        << line << run.out;
  }
  // A video stream left out, or every audio stream, leaves no copy of the
  // input worth the name: the run fails before it makes an output.
  bool videoRefused = false;
  bool audioKept = false;
  bool audioRefused = false;
  for (int i = 0; i < static_cast<int>(streams.size()); ++i) {
    const bool refused = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
    const std::string& type = streams[static_cast<size_t>(i)].type;
    videoRefused = videoRefused || (refused && type == "video");
    audioRefused = audioRefused || (refused && type == "audio");
    audioKept = audioKept || (!refused && type == "audio");
  }
  if (videoRefused || (audioRefused && !audioKept)) {
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> logged = LogMessages(run.err);
    ASSERT_EQ(logged.size(), 1u) << run.err;
    EXPECT_EQ(logged[0].rfind("Failed to copy stream ", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find(" cannot be stored in " + std::string(c.extension) + "; it can be "),
              std::string::npos)
        << logged[0];
    EXPECT_EQ(run.out.find("\nOutput: "), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(output));
    return;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
  const std::string tail = CopyReport(TotalPackets(streams, copied), output);
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  ExpectCopied(input, output, copied);
}

// FFmpeg 6.1 brought enhanced FLV, which stores VP9; it still has no Opus.
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 16, 100)
const std::vector<int> kVp9OpusRefusedByFlv = {1};
#else
const std::vector<int> kVp9OpusRefusedByFlv = {0, 1};
#endif

INSTANTIATE_TEST_SUITE_P(
    Remux, ContainerMatrix,
    testing::Values(ContainerCase{"av.mp4", "mp4", Outcome::Copies},
                    ContainerCase{"av.mp4", "mov", Outcome::Copies},
                    ContainerCase{"av.mp4", "mkv", Outcome::Copies},
                    ContainerCase{"av.mp4", "flv", Outcome::Copies},
                    ContainerCase{"av.mp4", "ts", Outcome::Copies},
                    ContainerCase{"av.mp4", "avi", Outcome::Copies},
                    ContainerCase{"av.mp4", "nut", Outcome::Copies},
                    ContainerCase{"av.mkv", "mp4", Outcome::Copies},
                    ContainerCase{"av.ts", "mp4", Outcome::Copies},
                    ContainerCase{"av.flv", "mkv", Outcome::Copies},
                    ContainerCase{"mpeg4_mp3.avi", "avi", Outcome::Copies},
                    ContainerCase{"mpeg4_mp3.avi", "mkv", Outcome::Copies},
                    ContainerCase{"mpeg4_mp3.avi", "mp4", Outcome::Copies},
                    ContainerCase{"mpeg4_mp3.avi", "ts", Outcome::Copies},
                    ContainerCase{"vp9_opus.webm", "webm", Outcome::Copies},
                    ContainerCase{"vp9_opus.webm", "mkv", Outcome::Copies},
                    ContainerCase{"vp9_opus.webm", "mp4", Outcome::Copies},
                    ContainerCase{"aac.m4a", "m4a", Outcome::Copies},
                    ContainerCase{"aac.m4a", "mka", Outcome::Copies},
                    ContainerCase{"aac.m4a", "ts", Outcome::Copies},
                    ContainerCase{"aac.m4a", "flv", Outcome::Copies},
                    ContainerCase{"audio.mp3", "mp3", Outcome::Copies},
                    ContainerCase{"audio.mp3", "mka", Outcome::Copies},
                    ContainerCase{"av.mp4", "webm", Outcome::Refuses, {0, 1}},
                    // Writers that do not say, or take a tag their header
                    // refuses: a trial header asks them.
                    ContainerCase{"av.mp4", "mp3", Outcome::Refuses, {0, 1}},
                    ContainerCase{"av.mp4", "ogg", Outcome::Refuses, {0, 1}},
                    ContainerCase{"av.mp4", "h264", Outcome::Refuses, {1}},
                    ContainerCase{"mpeg4_mp3.avi", "flv", Outcome::Refuses, {0}},
                    ContainerCase{"vp9_opus.webm", "flv", Outcome::Refuses, kVp9OpusRefusedByFlv}),
    testing_support::CaseName<ContainerCase>);

// Which input streams are copied, and that each output stream gets the
// packets of its own input stream only.
struct LayoutCase {
  const char* input;
  const char* extension;
  // Listed in input order without line breaks, which the test adds on both sides. Skipped streams
  // that are announced belong here too.
  std::vector<std::string> streamLines;
  // Its length is also the stream count expected in the "Output has" line.
  std::vector<int> sources;  // input stream of each output stream

  friend void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

// The two_audio and two_video rows form a pair: a second audio stream is skipped as a duplicate, a
// second video stream is copied. The audio_first row checks that input order is kept and video is
// not moved to the front.
const LayoutCase kLayouts[] = {
    {"audio_first.mp4",
     "mkv",
     {"Stream 0: audio (stream copy)", "Stream 1: video (stream copy)"},
     {0, 1}},
    {"video_subtitle.mkv", "mkv", {"Stream 0: video (stream copy)"}, {0}},
    {"video_subtitle.mkv", "flv", {"Stream 0: video (stream copy)"}, {0}},
    {"two_audio.mka",
     "mka",
     {"Stream 0: audio (stream copy)", "Stream 1: audio (skipped - duplicate)"},
     {0}},
    {"two_video.mkv",
     "mkv",
     {"Stream 0: video (stream copy)", "Stream 1: video (stream copy)"},
     {0, 1}},
    // Subtitle and timecode streams are dropped without a line.
    {"kinds.mov",
     "mkv",
     {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)"},
     {0, 1}},
};

class StreamLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(StreamLayouts, CopyVideoAndFirstAudioToTheirOwnStreams) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const std::string input = Fixture(c.input);
  const std::string output = dir.Path(std::string("out.") + c.extension);
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string head = "Input: " + input + "\n";
  for (const std::string& line : c.streamLines) {
    head += "\n" + line + "\n";
  }
  // The wording stays plural for a single stream: sources of {0} gives "Output has 1 streams".
  head += "\nOutput: " + output + "\nOutput has " + std::to_string(c.sources.size()) + " streams\n";
  // Since the complete output is compared, a line printed for a silently dropped stream would fail
  // here.
  EXPECT_EQ(run.out, head + CopyReport(TotalPackets(Probe(input), c.sources), output));
  ExpectCopied(input, output, c.sources);
}

INSTANTIATE_TEST_SUITE_P(Remux, StreamLayouts, testing::ValuesIn(kLayouts),
                         testing_support::CaseName<LayoutCase>);

// The counts lie just below the interval, exactly on it, and past two intervals with 50 packets
// left over.
TEST(Remux, ProgressEveryHundredPackets) {
  struct Case {
    const char* input;
    long packets;
  } cases[] = {{"frames_99.mkv", 99}, {"frames_100.mkv", 100}, {"frames_250.mkv", 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    const std::string output = dir.Path("out.mkv");
    const RunResult run = RunMuxferry({Fixture(c.input), output});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tail = CopyReport(c.packets, output);
    // Everything from the "Remuxing..." line onward must match. If that line is missing, find
    // returns npos and substr throws, which also fails the test.
    EXPECT_EQ(run.out.substr(run.out.find("\nRemuxing...")), tail);
  }
}

// The image writer numbers files from 1, so 25 frames end at frame025.jpg. The closing check
// compares complete line lists, so that file must decode to a single line equal to the last one of
// the source.
TEST(Remux, ImageSequencesWriteOneFilePerFrame) {
  TempDir dir;
  const RunResult run = RunMuxferry({Fixture("mjpeg.avi"), dir.Path("frame%03d.jpg")});
  ASSERT_EQ(run.status, 0) << run.err;
  // One JPEG per frame, and no stray file named after the pattern.
  EXPECT_FALSE(fs::exists(dir.Path("frame%03d.jpg")));
  // Counts every entry in the directory, so a missing frame or any additional file changes the
  // result.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("")), fs::directory_iterator()), 25);
  // The last file holds the last frame.
  EXPECT_EQ(testing_support::Lines(DecodedHash(dir.Path("frame025.jpg"), "v:0")),
            std::vector<std::string>{
                testing_support::Lines(DecodedHash(Fixture("mjpeg.avi"), "v:0")).back()});
}

}  // namespace
