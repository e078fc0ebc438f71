// Inputs that are damaged, lie about themselves or are not media at all:
// each run ends with its status and message, within a time limit, and the
// input is left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CompletedPackets;
using testing_support::Fixture;
using testing_support::LogMessages;
using testing_support::MuxferryBinary;
using testing_support::Probe;
using testing_support::ProbedStream;
using testing_support::ReadFile;
using testing_support::RunMuxferry;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TotalPackets;

constexpr int kTimeoutSeconds = 30;
constexpr const char* kInvalidData = "(code: -1094995529)";  // AVERROR_INVALIDDATA
constexpr const char* kEndOfFile = "(code: -541478725)";     // AVERROR_EOF

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// How a case's input is made from a fixture: kept whole or cut after `keep`
// bytes, optionally with the byte at `flip` inverted, saved as `name`;
// optionally with a second fixture saved beside it as `siblingName`.
struct Input {
  const char* fixture = nullptr;  // nullptr: an empty file
  const char* name = nullptr;
  long keep = -1;
  long flip = -1;
  const char* sibling = nullptr;
  const char* siblingName = nullptr;
};

std::string Make(const Input& input, const TempDir& dir) {
  std::string bytes = input.fixture ? ReadFile(Fixture(input.fixture)) : "";
  if (input.keep >= 0) {
    bytes.resize(static_cast<size_t>(input.keep));
  }
  if (input.flip >= 0) {
    char& byte = bytes.at(static_cast<size_t>(input.flip));
    byte = static_cast<char>(~byte);
  }
  const std::string path = dir.Path(input.name);
  WriteFile(path, bytes);
  if (input.sibling) {
    fs::copy_file(Fixture(input.sibling), dir.Path(input.siblingName));
  }
  return path;
}

std::string OpenFailure(const std::string& input, const std::string& code) {
  return "Failed to open input " + input + ": OpenInput: failed to open input " + code;
}

// How a run must end: complete, with its completion lines and no log line
// but the warnings for the damaged packets it drops and for packets its
// writer did not store, or failed, with `message` as its last log line
// ("{in}" stands for the input's name) and no completion lines.
struct Ending {
  bool completes = false;
  int status = 1;
  std::string message;
  long packets = -1;  // what a complete run counts; -1: not fixed
  int damaged = 0;    // video packets the demuxer marks damaged, dropped
  long handed = -1;   // packets handed to a writer that stored fewer; -1: none
};

Ending Completes(long packets = -1, int damaged = 0) {
  return Ending{true, 0, "", packets, damaged};
}
// A complete run whose writer stored `packets` of the `handed` it was given.
Ending CompletesStoring(long packets, long handed) {
  return Ending{true, 0, "", packets, 0, handed};
}
Ending Fails(std::string message) { return Ending{false, 1, std::move(message), -1}; }

std::string StoredWarning(long stored, long handed) {
  return "Warning: the output's writer stored " + std::to_string(stored) + " of the " +
         std::to_string(handed) +
         " packets it was handed; its own filters merged or dropped the rest";
}

// One hostile input and how the run on it ends.
struct Case {
  const char* what;
  Input input;
  Ending ending;
  const char* output = "out.mkv";
};

std::string Substitute(std::string text, const std::string& input) {
  for (size_t at; (at = text.find("{in}")) != std::string::npos;) {
    text.replace(at, 4, input);
  }
  return text;
}

void Check(const Ending& ending, const std::string& input, const RunResult& run,
           const std::string& output) {
  EXPECT_EQ(run.status, ending.status) << run.err;
  const std::vector<std::string> logged = LogMessages(run.err);
  if (ending.completes) {
    std::vector<std::string> damage = logged;
    const long counted = CompletedPackets(run.out);
    ASSERT_GE(counted, 0) << run.out;
    if (ending.handed >= 0) {
      ASSERT_FALSE(damage.empty()) << run.err;
      EXPECT_EQ(damage.back(), StoredWarning(counted, ending.handed));
      damage.pop_back();
    }
    EXPECT_EQ(damage.size(), static_cast<size_t>(ending.damaged)) << run.err;
    for (const std::string& line : damage) {
      EXPECT_EQ(line.rfind("Warning: stream 0: dropped a damaged packet of ", 0), 0u) << line;
    }
    const long total = TotalPackets(Probe(output));
    EXPECT_EQ(total, counted) << "the output holds what was counted";
    if (ending.packets >= 0) {
      EXPECT_EQ(total, ending.packets);
    }
    return;
  }
  ASSERT_FALSE(logged.empty()) << run.err;
  EXPECT_EQ(logged.back(), Substitute(ending.message, input));
  for (size_t i = 0; i + 1 < logged.size(); ++i) {
    EXPECT_TRUE(logged[i].starts_with("Warning: failed to write packet: ") ||
                logged[i].starts_with("Warning: the output's writer stored 0 of "))
        << logged[i];
  }
  EXPECT_EQ(CompletedPackets(run.out), -1) << run.out;
  EXPECT_FALSE(fs::exists(output)) << "a failed run left an output";
}

TEST(HostileInputs, EndWithTheirStatusAndMessage) {
  const std::string mlv =
      "Failed to open input {in}: OpenInput: reads the files beside it that share its name "
      "(.m00 to .m99), and its name does not end in .mlv (code: -1)";
  const std::string vobsub =
      "Failed to open input {in}: OpenInput: reads the file beside it that shares its name "
      "(.sub), and its name does not end in .idx (code: -1)";
  const Case cases[] = {
      {"an empty file", {.name = "empty.mp4"}, Fails(OpenFailure("{in}", kInvalidData))},
      {"noise",
       {.fixture = "noise.bin", .name = "noise"},
       Fails(OpenFailure("{in}", kInvalidData))},
      // The name picks a demuxer that takes any bytes, as a picture no
      // container holds: the stream is refused, and the line says so.
      {"noise named as text art",
       {.fixture = "noise.bin", .name = "noise.bin"},
       Fails("Failed to copy stream 0: bintext cannot be stored in matroska, nor in mkv, webm, "
             "mp4, mov, ts, flv, avi or ogg")},
      {"Matroska named .mp4", {.fixture = "av.mkv", .name = "lies.mp4"}, Completes(138)},
      {"subtitles named .mkv",
       {.fixture = "subtitles.srt", .name = "lies.mkv"},
       Fails("No supported streams found")},
      {"MP4 cut in its first box",
       {.fixture = "av.mp4", .name = "cut16.mp4", .keep = 16},
       Fails(OpenFailure("{in}", kInvalidData))},
      {"MP4 cut in its index",
       {.fixture = "av.mp4", .name = "cut1000.mp4", .keep = 1000},
       Fails(OpenFailure("{in}", kEndOfFile))},
      {"MP4 cut before its index at the end",
       {.fixture = "audio_first.mp4", .name = "nomoov.mp4", .keep = 30000},
       Fails(OpenFailure("{in}", kInvalidData))},
      {"Matroska cut in its header",
       {.fixture = "av.mkv", .name = "cut50.mkv", .keep = 50},
       Fails(OpenFailure("{in}", kEndOfFile))},
      // The header is whole, and no packet follows it: nothing to copy, and
      // no output that holds nothing.
      {"Matroska cut after its header",
       {.fixture = "av.mkv", .name = "cut1500.mkv", .keep = 1500},
       Fails("No packets were copied")},
      {"Matroska cut after its first packet",
       {.fixture = "av.mkv", .name = "cut3000.mkv", .keep = 3000},
       Completes(1)},
      // Probing found no picture size: the Matroska writer refuses the
      // stream, the TS writer takes it.
      {"MPEG-TS cut after three packets",
       {.fixture = "av.ts", .name = "cut564.ts", .keep = 564},
       Fails("Failed to copy stream 0: h264 cannot be stored in matroska; it can be stored in "
             "ts")},
      {"FLV cut in its header",
       {.fixture = "av.flv", .name = "cut20.flv", .keep = 20},
       Fails(OpenFailure("{in}", kInvalidData))},
      {"MP4 with its first size byte flipped",
       {.fixture = "av.mp4", .name = "flip0.mp4", .flip = 0},
       Fails(OpenFailure("{in}", kInvalidData))},
      {"MP4 with its brand flipped",
       {.fixture = "av.mp4", .name = "flip4.mp4", .flip = 4},
       Completes(138)},
      {"Matroska with its magic flipped",
       {.fixture = "av.mkv", .name = "flip0.mkv", .flip = 0},
       Fails(OpenFailure("{in}", kInvalidData))},
      {"FLV with its signature flipped",
       {.fixture = "av.flv", .name = "flip0.flv", .flip = 0},
       Fails(OpenFailure("{in}", kInvalidData))},
      {"MPEG-TS with its first sync byte flipped",
       {.fixture = "av.ts", .name = "flip0.ts", .flip = 0},
       Completes(138)},
      // Probing sees only the first program; the second one's streams come
      // too late to be set up and their packets are dropped.
      {"MPEG-TS whose second program starts mid-file",
       {.fixture = "late_program.ts", .name = "late.ts"},
       Completes(250)},
      // A clock that restarts starts a new segment, which continues the
      // output: every packet is written, also the last video frame before
      // the join, which the demuxer marks damaged where the continuity
      // counters break.
      {"MPEG-TS whose timestamps jump back",
       {.fixture = "backwards.ts", .name = "backwards.ts"},
       Completes(100)},
      // Readers that open files beside their input under its name do so
      // only where the name declares them: the same bytes under another
      // name are refused before anything is opened.
      {"MLV header named .mp4, its pictures beside it",
       {.fixture = "chunked.mlv",
        .name = "lies.mp4",
        .sibling = "chunked.m00",
        .siblingName = "lies.m00"},
       Fails(mlv),
       "out.nut"},
      {"MLV header named .mlv",
       {.fixture = "chunked.mlv",
        .name = "clip.mlv",
        .sibling = "chunked.m00",
        .siblingName = "clip.m00"},
       Completes(10),
       "out.nut"},
      {"VobSub index named .mp4",
       {.fixture = "vobsub.idx",
        .name = "lies.mp4",
        .sibling = "vobsub.sub",
        .siblingName = "lies.sub"},
       Fails(vobsub)},
      {"VobSub index named .mlv",
       {.fixture = "vobsub.idx",
        .name = "lies.mlv",
        .sibling = "vobsub.sub",
        .siblingName = "lies.sub"},
       Fails(vobsub)},
      // It opens the pictures beside it, which are no stream to copy;
      // without them it fails to open.
      {"VobSub index named .idx",
       {.fixture = "vobsub.idx",
        .name = "subs.idx",
        .sibling = "vobsub.sub",
        .siblingName = "subs.sub"},
       Fails("No supported streams found")},
      {"VobSub index named .idx, alone",
       {.fixture = "vobsub.idx", .name = "subs.idx"},
       Fails(OpenFailure("{in}", "(code: -2)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = Make(c.input, dir);
    const std::string before = ReadFile(input);
    const std::string output = dir.Path(c.output);
    const RunResult run = RunMuxferry({input, output}, kTimeoutSeconds);
    Check(c.ending, input, run, output);
    EXPECT_TRUE(ReadFile(input) == before) << "the input was changed";
  }
}

// The count is what the output holds, read back: a writer that stores what
// no reader takes leaves no output, and the run fails.
TEST(HostileInputs, OutputsHoldWhatIsCounted) {
  const struct {
    const char* what;
    const char* fixture;
    const char* extension;
    Ending ending;
  } cases[] = {
      // A VP9 frame whose frame marker is cleared, copied as it is.
      {"VP9 without its frame marker, into Matroska", "vp9_nomarker.webm", "mkv", Completes(1)},
      {"VP9 without its frame marker, into WebM", "vp9_nomarker.webm", "webm", Completes(1)},
      // Without a pixel format the MP4 writer stores a configuration box
      // that no reader takes.
      {"VP9 without its frame marker, into MP4", "vp9_nomarker.webm", "mp4",
       Fails("No packets were copied")},
      // The writers' filter keeps a frame not to be shown for a superframe
      // with the next one, and drops it at the end: they store nothing.
      {"VP9 frame not to be shown, into Matroska", "vp9_hidden.webm", "mkv",
       Fails("No packets were copied")},
      {"VP9 frame not to be shown, into WebM", "vp9_hidden.webm", "webm",
       Fails("No packets were copied")},
      {"VP9 frame not to be shown, into MP4", "vp9_hidden.webm", "mp4",
       Fails("No packets were copied")},
      // A picture of no bytes is neither written nor counted.
      {"MXF whose one picture has no bytes, into Matroska", "empty_picture.mxf", "mkv",
       Fails("No packets were copied")},
      // Of five frames, the third and the last are not to be shown: the
      // writers store the third in one superframe with the fourth and drop
      // the last, three packets of the five they were handed.
      {"VP9 frames not to be shown among others, into Matroska", "vp9_hidden_some.webm", "mkv",
       CompletesStoring(3, 5)},
      {"VP9 frames not to be shown among others, into WebM", "vp9_hidden_some.webm", "webm",
       CompletesStoring(3, 5)},
      {"VP9 frames not to be shown among others, into MP4", "vp9_hidden_some.webm", "mp4",
       CompletesStoring(3, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = Fixture(c.fixture);
    const std::string output = dir.Path(std::string("out.") + c.extension);
    const RunResult run = RunMuxferry({input, output}, kTimeoutSeconds);
    Check(c.ending, input, run, output);
    if (c.ending.completes && std::string_view(c.extension) != "mp4") {
      // mkvinfo, a reader that is not the library's, finds as many blocks.
      const RunResult info = testing_support::Run({"mkvinfo", "-v", output});
      ASSERT_EQ(info.status, 0) << info.err;
      long blocks = 0;
      for (const std::string& line : testing_support::Lines(info.out)) {
        blocks += line.find(" frame(s), timestamp ") != std::string::npos ? 1 : 0;
      }
      EXPECT_EQ(blocks, CompletedPackets(run.out));
    }
    if (!c.ending.completes) {
      // A file at the output's name stays as it was.
      WriteFile(output, "earlier");
      EXPECT_EQ(RunMuxferry({input, output}, kTimeoutSeconds).status, 1);
      EXPECT_EQ(ReadFile(output), "earlier");
    }
  }
}

TEST(HostileInputs, NotAFile) {
  TempDir dir;
  const std::string directory = dir.Path("clip.mp4");
  fs::create_directory(directory);
  const struct {
    std::string input;
    std::string code;
  } cases[] = {
      {directory, "(code: -21)"},                    // EISDIR
      {"nosuch://clip.mp4", "(code: -1330794744)"},  // AVERROR_PROTOCOL_NOT_FOUND
      // Probing reads a bounded amount of an endless input and gives up.
      {"/dev/zero", kInvalidData},
      {"/dev/null", kInvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const RunResult run = RunMuxferry({c.input, dir.Path("out.mkv")}, kTimeoutSeconds);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{OpenFailure(c.input, c.code)});
    EXPECT_FALSE(fs::exists(dir.Path("out.mkv")));
  }
  EXPECT_TRUE(fs::is_empty(directory));
}

// What /usr/bin/time -v reports of a run: its CPU time (user and system),
// which waiting for a CPU on a loaded machine does not add to, and its peak
// memory.
struct Cost {
  double seconds = 0;
  long kilobytes = -1;
};

// Runs `argv` under /usr/bin/time -v and returns its cost, with the run's
// result in `run`.
Cost Measure(std::vector<std::string> argv, const TempDir& dir, RunResult& run) {
  const std::string report = dir.Path("time.txt");
  argv.insert(argv.begin(), {"/usr/bin/time", "-v", "-o", report});
  run = testing_support::Run(argv, 120);
  Cost cost;
  std::istringstream lines(ReadFile(report));
  for (std::string line; std::getline(lines, line);) {
    const std::string value = line.substr(line.rfind(": ") + 2);
    if (line.find("User time (seconds)") != std::string::npos ||
        line.find("System time (seconds)") != std::string::npos) {
      cost.seconds += std::stod(value);
    } else if (line.find("Maximum resident set size") != std::string::npos) {
      cost.kilobytes = std::stol(value);
    }
  }
  return cost;
}

// A Matroska header of 2 MB declaring a million tracks costs about what it
// costs the ffmpeg command line to refuse it, in CPU time and in memory: the
// reader's track list grows a sixteenth at a time, which an allocator that
// copies each step turned into ten times the command line's time and twice
// its memory. Generous bounds: the two runs share a loaded machine.
TEST(HostileInputs, AHeaderCostsWhatTheCommandLinePays) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build's allocator is its checker's, not the tool's";
#endif
  TempDir dir;
  const std::string input = Fixture("million_tracks.mkv");
  RunResult cliRun;
  const Cost cli = Measure({"ffmpeg", "-nostdin", "-v", "error", "-i", input, "-map", "0:v", "-map",
                            "0:a:0?", "-c", "copy", "-y", dir.Path("cli.mkv")},
                           dir, cliRun);
  RunResult run;
  const Cost ours = Measure({MuxferryBinary(), input, dir.Path("out.mkv")}, dir, run);
  ASSERT_GT(cli.kilobytes, 0) << cliRun.err;
  ASSERT_GT(ours.kilobytes, 0) << run.err;
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> logged = LogMessages(run.err);
  ASSERT_EQ(logged.size(), 1u) << run.err;
  EXPECT_EQ(logged[0].rfind("Failed to open input " + input + ": OpenInput: ", 0), 0u) << logged[0];
  EXPECT_LE(ours.seconds, 4 * cli.seconds + 0.5)
      << "muxferry " << ours.seconds << " s of CPU, the command line " << cli.seconds << " s";
  EXPECT_LE(ours.kilobytes, cli.kilobytes * 5 / 4)
      << "muxferry " << ours.kilobytes << " KiB, the command line " << cli.kilobytes << " KiB";
}

}  // namespace
