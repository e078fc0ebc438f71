// I/O that fails partway: reads of the input that meet EIO, writes that
// meet a full disk. A preloaded shim makes one named file fail from a byte
// offset on; the messages and statuses are the tool's, and what was copied
// before the fault stays a valid file where the container allows. Then
// outputs that cannot be made or must not be, and inputs cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppendedEnv;
using testing_support::Child;
using testing_support::CompletedPackets;
using testing_support::DecodedHash;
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

// Runs muxferry with `path`'s bytes from `offset` on failing with `error`.
RunResult RunWithFault(const std::string& input, const std::string& output, const std::string& path,
                       long offset, int error) {
  Child child({MuxferryBinary(), input, output},
              {"LD_PRELOAD=" MUXFERRY_FAULT_SHIM, "MUXFERRY_FAULT_PATH=" + path,
               "MUXFERRY_FAULT_OFFSET=" + std::to_string(offset),
               "MUXFERRY_FAULT_ERRNO=" + std::to_string(error),
               // A sanitized muxferry wants its runtime first; the shim comes
               // before it, which is harmless here.
               AppendedEnv("ASAN_OPTIONS", "verify_asan_link_order=0")});
  return child.Wait();
}

// Returns the N of "Processed N packets..." lines' last, 0 without one.
long LastProgress(const std::string& out) {
  const std::string marker = "Processed ";
  const size_t at = out.rfind(marker);
  return at == std::string::npos ? 0 : std::stol(out.substr(at + marker.size()));
}

// Returns true for the warning of a video packet that the demuxer marks
// damaged, which the copy drops: one that a fault or a cut left short.
bool DroppedDamaged(const std::string& line) {
  return line.rfind("Warning: stream ", 0) == 0 &&
         line.find(": dropped a damaged packet of ") != std::string::npos;
}

// A read failing halfway stops the copy with the read error after the
// trailer: the Matroska output holds exactly the packets read before it,
// but for a video packet that the fault cut short, and decodes.
TEST(ReadFaults, FailTheRunAfterTheTrailer) {
  for (const char* fixture : {"av.mp4", "av.mkv", "av.ts", "av.flv", "mpeg4_mp3.avi", "long.ts"}) {
    SCOPED_TRACE(fixture);
    TempDir dir;
    const std::string input = fs::weakly_canonical(dir.Path(fixture)).string();
    fs::copy_file(Fixture(fixture), input);
    const long offset = static_cast<long>(fs::file_size(input) / 2);
    const std::string output = dir.Path("out.mkv");
    const std::string before = ReadFile(input);
    const RunResult run = RunWithFault(input, output, input, offset, EIO);
    EXPECT_TRUE(ReadFile(input) == before) << "the input was changed";
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> logged = LogMessages(run.err);
    if (!logged.empty() && DroppedDamaged(logged.front())) {
      logged.erase(logged.begin());
    }
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Failed to read packet: ReadPacket: failed to read packet (code: -5)"});
    EXPECT_NE(run.out.find("\nRemuxing...\n"), std::string::npos);
    EXPECT_EQ(run.out.find("Remuxing complete!"), std::string::npos) << run.out;

    const std::vector<ProbedStream> probed = Probe(output);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_GT(probed[0].packets, 0);
    EXPECT_GE(TotalPackets(probed), LastProgress(run.out));
    EXPECT_EQ(DecodedHash(output, "v:0").rfind("decode failed", 0), std::string::npos);
    EXPECT_EQ(DecodedHash(output, "a:0").rfind("decode failed", 0), std::string::npos);
  }
}

// A read failing at the first byte is an open failure; nothing is created.
TEST(ReadFaults, AtTheStartFailTheOpen) {
  TempDir dir;
  const std::string input = fs::weakly_canonical(dir.Path("clip.mkv")).string();
  fs::copy_file(Fixture("av.mkv"), input);
  const RunResult run = RunWithFault(input, dir.Path("out.mkv"), input, 0, EIO);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(LogMessages(run.err),
            std::vector<std::string>{"Failed to open input " + input +
                                     ": OpenInput: failed to open input (code: -5)"});
  EXPECT_FALSE(fs::exists(dir.Path("out.mkv")));
}

// The disk fills up once the first 100 kB are out: every packet from then
// on is refused with a warning, and the trailer fails the run. Matroska
// keeps what reached the disk readable.
TEST(WriteFaults, DiskFullPartway) {
  for (const char* extension : {"mkv", "ts", "mp4"}) {
    SCOPED_TRACE(extension);
    TempDir dir;
    const std::string output =
        fs::weakly_canonical(dir.Path(std::string("out.") + extension)).string();
    const RunResult run = RunWithFault(Fixture("long.ts"), output, output, 100000, ENOSPC);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> logged = LogMessages(run.err);
    ASSERT_GE(logged.size(), 2u) << run.err;
    for (size_t i = 0; i + 1 < logged.size(); ++i) {
      ASSERT_EQ(logged[i],
                "Warning: failed to write packet: WritePacket: failed to write packet "
                "(code: -28)");
    }
    EXPECT_EQ(logged.back(),
              "Failed to write trailer: WriteTrailer: failed to write trailer "
              "(code: -28)");
    EXPECT_EQ(run.out.find("Remuxing complete!"), std::string::npos);
    EXPECT_EQ(fs::file_size(output), 100000u);
    if (std::string(extension) == "mkv") {
      const std::vector<ProbedStream> probed = Probe(output);
      ASSERT_EQ(probed.size(), 2u);
      EXPECT_GT(probed[0].packets, 0);
    }
  }
}

// The output is a pipe whose reader takes 10 kB and goes away: the writes
// after that fail with EPIPE and are reported like any failed write, where
// the default SIGPIPE would end the run without a word.
TEST(WriteFaults, OutputPipeClosedByItsReader) {
  TempDir dir;
  const std::string output = dir.Path("out.mkv");
  ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
  const int reader = open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Child child({MuxferryBinary(), Fixture("long.ts"), output});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t taken = 0;
  char buffer[4096];
  while (taken < 10000 && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) {
      taken += static_cast<size_t>(n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  close(reader);
  ASSERT_GE(taken, 10000u);
  const RunResult run = child.Wait();
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> logged = LogMessages(run.err);
  ASSERT_GE(logged.size(), 2u) << run.err;
  for (size_t i = 0; i + 1 < logged.size(); ++i) {
    ASSERT_EQ(logged[i],
              "Warning: failed to write packet: WritePacket: failed to write packet (code: -32)");
  }
  EXPECT_EQ(logged.back(),
            "Failed to write trailer: WriteTrailer: failed to write trailer (code: -32)");
}

TEST(Faults, OutputInAMissingDirectory) {
  TempDir dir;
  const std::string output = dir.Path("missing/out.mkv");
  const RunResult run = RunMuxferry({Fixture("av.mp4"), output});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\nOutput: " + output + "\nOutput has 2 streams\n"), std::string::npos);
  EXPECT_EQ(run.out.find("Remuxing"), std::string::npos);
  EXPECT_EQ(LogMessages(run.err),
            std::vector<std::string>{
                "Failed to open output: OpenOutput: failed to open output (code: -2)"});
}

// Runs that fail before they make an output: the input line, then the one
// log line, and nothing written.
TEST(Faults, FatalBeforeTheOutputCreatesNothing) {
  struct Case {
    const char* input;
    const char* output;
    const char* message;
  } cases[] = {
      {"av.mp4", "out.unknownext", "Failed to guess output format"},
      {"subtitles.srt", "out.mkv", "No supported streams found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::string input = Fixture(c.input);
    const RunResult run = RunMuxferry({input, dir.Path(c.output)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Input: " + input + "\n");
    EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{c.message});
    EXPECT_TRUE(fs::is_empty(dir.Path("")));
  }
}

// A full disk refuses what the library flushes from its buffer: the packets
// of a large output as they go (each with its warning), and the trailer of
// every output, whose failure ends the run.
TEST(Faults, FullDiskFailsTheRun) {
  struct Case {
    const char* input;
    bool refusesPackets;  // the output outgrows the library's buffer
  } cases[] = {{"frames_250.mkv", false}, {"long.ts", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    const std::string output = dir.Path("full.mkv");
    fs::create_symlink("/dev/full", output);
    const RunResult run = RunMuxferry({Fixture(c.input), output});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> logged = LogMessages(run.err);
    ASSERT_FALSE(logged.empty()) << run.err;
    EXPECT_EQ(logged.back(),
              "Failed to write trailer: WriteTrailer: failed to write trailer (code: -28)");
    logged.pop_back();
    if (c.refusesPackets) {
      EXPECT_FALSE(logged.empty());
    }
    for (const std::string& line : logged) {
      EXPECT_EQ(line,
                "Warning: failed to write packet: WritePacket: failed to write packet "
                "(code: -28)");
    }
    EXPECT_EQ(run.out.find("Remuxing complete!"), std::string::npos) << run.out;
  }
}

TEST(Faults, OutputThatIsTheInputIsRefused) {
  TempDir dir;
  const std::string input = dir.Path("clip.mp4");
  fs::copy_file(Fixture("av.mp4"), input);
  fs::create_hard_link(input, dir.Path("hardlink.mp4"));
  fs::create_symlink(input, dir.Path("symlink.mp4"));
  const std::string before = ReadFile(input);
  const std::vector<std::string> outputs = {
      input,           dir.Path("./clip.mp4"), dir.Path("hardlink.mp4"), dir.Path("symlink.mp4"),
      "file:" + input, dir.Path("symlink.mkv")};
  fs::create_symlink(input, dir.Path("symlink.mkv"));
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const RunResult run = RunMuxferry({input, output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LogMessages(run.err),
              std::vector<std::string>{"Output " + output + " is the same file as the input"});
    EXPECT_EQ(run.out.find("Stream 0"), std::string::npos);
    EXPECT_TRUE(ReadFile(input) == before);
  }
}

TEST(Faults, TruncatedInputsStillGivePlayableOutputs) {
  for (const char* name : {"truncated.mp4", "truncated.mkv", "truncated.ts", "truncated.flv"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string output = dir.Path("out.mkv");
    const RunResult run = RunMuxferry({Fixture(name), output});
    EXPECT_EQ(run.status, 0) << run.err;
    // The last video frame, cut short, is dropped where the demuxer tells.
    const std::vector<std::string> logged = LogMessages(run.err);
    EXPECT_LE(logged.size(), 1u) << run.err;
    for (const std::string& line : logged) {
      EXPECT_TRUE(DroppedDamaged(line)) << line;
    }
    const std::vector<ProbedStream> probed = Probe(output);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_GT(probed[0].packets, 10);
    EXPECT_EQ(CompletedPackets(run.out), TotalPackets(probed)) << run.out;
    EXPECT_EQ(DecodedHash(output, "v:0").rfind("decode failed", 0), std::string::npos);
  }
}

}  // namespace
