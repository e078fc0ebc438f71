// Inputs that are damaged, lie about themselves or are not media at all:
// each run ends with its status and message, within a time limit, and the
// input is left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CompletedPackets;
using testing_support::Fixture;
using testing_support::LogMessages;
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
// bytes, optionally with the byte at `flip` inverted, saved as `name`.
struct Input {
  const char* fixture;  // nullptr: an empty file
  const char* name;
  long keep = -1;
  long flip = -1;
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
  return path;
}

std::string OpenFailure(const std::string& input, const std::string& code) {
  return "Failed to open input " + input + ": OpenInput: failed to open input " + code;
}

// One hostile input and what the run must end with. `message` is the last
// log line, with "{in}" standing for the input's name; empty for a complete
// run. `packets` is the count a complete run reports, -1 when not fixed.
struct Case {
  const char* what;
  Input input;
  int status;
  std::string message;
  long packets = -1;
};

std::string Substitute(std::string text, const std::string& input) {
  for (size_t at; (at = text.find("{in}")) != std::string::npos;) {
    text.replace(at, 4, input);
  }
  return text;
}

void Check(const Case& c, const std::string& input, const RunResult& run,
           const std::string& output) {
  EXPECT_EQ(run.status, c.status) << run.err;
  const std::vector<std::string> logged = LogMessages(run.err);
  if (c.message.empty()) {
    EXPECT_TRUE(logged.empty()) << run.err;
    const long counted = CompletedPackets(run.out);
    ASSERT_GE(counted, 0) << run.out;
    const long total = TotalPackets(Probe(output));
    EXPECT_EQ(total, counted) << "the output holds what was counted";
    if (c.packets >= 0) {
      EXPECT_EQ(total, c.packets);
    }
    return;
  }
  ASSERT_FALSE(logged.empty()) << run.err;
  EXPECT_EQ(logged.back(), Substitute(c.message, input));
  for (size_t i = 0; i + 1 < logged.size(); ++i) {
    EXPECT_EQ(logged[i].rfind("Warning: failed to write packet: ", 0), 0u) << logged[i];
  }
  // Refused packets fail the run only after the completion lines.
  const bool refused = c.message.rfind("Failed to write ", 0) == 0 &&
                       c.message.rfind("Failed to write header", 0) != 0 &&
                       c.message.rfind("Failed to write trailer", 0) != 0;
  EXPECT_EQ(CompletedPackets(run.out) >= 0, refused) << run.out;
}

TEST(HostileInputs, EndWithTheirStatusAndMessage) {
  const std::string header =
      "Failed to write header: WriteHeader: failed to write header (code: -22)";
  const Case cases[] = {
      {"an empty file", {nullptr, "empty.mp4"}, 1, OpenFailure("{in}", kInvalidData)},
      {"noise", {"noise.bin", "noise"}, 1, OpenFailure("{in}", kInvalidData)},
      // The name picks a demuxer that takes any bytes, as a picture the
      // container cannot hold.
      {"noise named as text art", {"noise.bin", "noise.bin"}, 1, header},
      {"Matroska named .mp4", {"av.mkv", "lies.mp4"}, 0, "", 138},
      {"subtitles named .mkv", {"subtitles.srt", "lies.mkv"}, 1, "No supported streams found"},
      {"MP4 cut in its first box",
       {"av.mp4", "cut16.mp4", 16},
       1,
       OpenFailure("{in}", kInvalidData)},
      {"MP4 cut in its index", {"av.mp4", "cut1000.mp4", 1000}, 1, OpenFailure("{in}", kEndOfFile)},
      {"MP4 cut before its index at the end",
       {"audio_first.mp4", "nomoov.mp4", 30000},
       1,
       OpenFailure("{in}", kInvalidData)},
      {"Matroska cut in its header",
       {"av.mkv", "cut50.mkv", 50},
       1,
       OpenFailure("{in}", kEndOfFile)},
      {"Matroska cut after its first packet", {"av.mkv", "cut3000.mkv", 3000}, 0, "", 1},
      {"MPEG-TS cut after three packets", {"av.ts", "cut564.ts", 564}, 1, header},
      {"FLV cut in its header", {"av.flv", "cut20.flv", 20}, 1, OpenFailure("{in}", kInvalidData)},
      {"MP4 with its first size byte flipped",
       {"av.mp4", "flip0.mp4", -1, 0},
       1,
       OpenFailure("{in}", kInvalidData)},
      {"MP4 with its brand flipped", {"av.mp4", "flip4.mp4", -1, 4}, 0, "", 138},
      {"Matroska with its magic flipped",
       {"av.mkv", "flip0.mkv", -1, 0},
       1,
       OpenFailure("{in}", kInvalidData)},
      {"FLV with its signature flipped",
       {"av.flv", "flip0.flv", -1, 0},
       1,
       OpenFailure("{in}", kInvalidData)},
      {"MPEG-TS with its first sync byte flipped", {"av.ts", "flip0.ts", -1, 0}, 0, "", 138},
      // Probing sees only the first program; the second one's streams come
      // too late to be set up and their packets are dropped.
      {"MPEG-TS whose second program starts mid-file", {"late_program.ts", "late.ts"}, 0, "", 250},
      // A clock that restarts starts a new segment, which continues the
      // output: every packet is written.
      {"MPEG-TS whose timestamps jump back", {"backwards.ts", "backwards.ts"}, 0, "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = Make(c.input, dir);
    const std::string before = ReadFile(input);
    const std::string output = dir.Path("out.mkv");
    const RunResult run = RunMuxferry({input, output}, kTimeoutSeconds);
    Check(c, input, run, output);
    EXPECT_TRUE(ReadFile(input) == before) << "the input was changed";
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

}  // namespace
