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
#include <csignal>
#include <filesystem>
#include <fstream>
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

// Runs muxferry with the fault shim preloaded, set up by `env`.
RunResult RunWithShim(const std::string& input, const std::string& output,
                      std::vector<std::string> env) {
  env.push_back("LD_PRELOAD=" MUXFERRY_FAULT_SHIM);
  // A sanitized muxferry wants its runtime first; the shim comes before it,
  // which is harmless here.
  env.push_back(AppendedEnv("ASAN_OPTIONS", "verify_asan_link_order=0"));
  Child child({MuxferryBinary(), input, output}, env);
  return child.Wait();
}

// Runs muxferry with `path`'s bytes from `offset` on failing with `error`.
RunResult RunWithFault(const std::string& input, const std::string& output, const std::string& path,
                       long offset, int error) {
  return RunWithShim(
      input, output,
      {"MUXFERRY_FAULT_PATH=" + path, "MUXFERRY_FAULT_OFFSET=" + std::to_string(offset),
       "MUXFERRY_FAULT_ERRNO=" + std::to_string(error)});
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

// The disk fills up partway: the first write that meets it ends the copy
// with one line, the file written beside the output goes, and nothing is
// left in the directory. It may fill once the first 100 kB are out, or only
// while the copy writes what its stages held to the end (a run of video
// packets an hour ahead, which the timeline holds until the input ends):
// 100 kB before the end of the complete output, inside the last 200 kB.
TEST(WriteFaults, DiskFullPartwayEndsTheCopyAtOnce) {
  struct Case {
    const char* input;
    const char* extension;
    long offset;  // negative: from the end of the complete output
  } cases[] = {
      {"long.ts", "mkv", 100000},
      {"long.ts", "ts", 100000},
      {"long.ts", "mp4", 100000},
      {"held_tail.ts", "ts", -100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.extension);
    TempDir dir;
    const std::string output =
        fs::weakly_canonical(dir.Path(std::string("out.") + c.extension)).string();
    long offset = c.offset;
    if (offset < 0) {
      ASSERT_EQ(RunMuxferry({Fixture(c.input), output}).status, 0);
      offset += static_cast<long>(fs::file_size(output));
      fs::remove(output);
    }
    const RunResult run = RunWithFault(Fixture(c.input), output,
                                       testing_support::BesideOutput(output), offset, ENOSPC);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LogMessages(run.err),
              std::vector<std::string>{
                  "Failed to write output: WritePacket: failed to write packet (code: -28)"});
    EXPECT_EQ(run.out.find("Remuxing complete!"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.Path(""))) << "a file was left behind";
  }
}

// The output is a pipe whose reader takes 10 kB and goes away: the write
// that meets EPIPE ends the copy with one line, where the default SIGPIPE
// would end the run without a word.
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
  EXPECT_EQ(LogMessages(run.err),
            std::vector<std::string>{
                "Failed to write output: WritePacket: failed to write packet (code: -32)"});
}

// A file at the output's name is replaced only by a finished output, or by
// one whose copy a stop ended after some packets; a run that fails (a full
// disk, a read error, a stop before the first packet) leaves it byte for
// byte as it was, with nothing beside it. The file that replaces it keeps
// its permission bits.
TEST(Replacement, OnlyByAFinishedOutput) {
  struct Case {
    const char* name;
    const char* fault;  // "disk", "read", "stop", or none
    bool replaced;
  };
  const Case cases[] = {
      {"a complete run", "", true},
      {"a full disk", "disk", false},
      {"a read error mid-input", "read", false},
      {"a stop before the first packet", "stop", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = fs::weakly_canonical(dir.Path("in.ts")).string();
    fs::copy_file(Fixture("long.ts"), input);
    const std::string output = fs::weakly_canonical(dir.Path("out.mkv")).string();
    const std::string before = "yesterday's good copy";
    {
      std::ofstream old(output, std::ios::binary);
      old << before;
    }
    fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RunResult run;
    const std::string fault = c.fault;
    if (fault == "disk") {
      run = RunWithFault(input, output, testing_support::BesideOutput(output), 100000, ENOSPC);
    } else if (fault == "read") {
      run = RunWithFault(input, output, input, static_cast<long>(fs::file_size(input) / 2), EIO);
    } else if (fault == "stop") {
      // The input is a FIFO that is never written: the run waits in the
      // open, and SIGINT ends it there.
      const std::string fifo = testing_support::MakeFifo(dir, "fifo.ts");
      Child child({MuxferryBinary(), fifo, output});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      child.Signal(SIGINT);
      run = child.Wait();
    } else {
      run = RunMuxferry({input, output});
    }
    EXPECT_EQ(run.status, c.replaced ? 0 : 1) << run.err;
    if (c.replaced) {
      EXPECT_EQ(Probe(output).size(), 2u);
      EXPECT_EQ(fs::status(output).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    } else {
      EXPECT_EQ(ReadFile(output), before) << "the old file was changed";
    }
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path(""))) {
      EXPECT_EQ(entry.path().filename().string().find(".muxferry-"), std::string::npos)
          << entry.path() << " was left behind";
      ++entries;
    }
    EXPECT_EQ(entries, fault == "stop" ? 3u : 2u);
  }
}

// A directory that takes no new file: the file at the output's name is
// written in place (the same file, not a new one renamed over it).
TEST(Replacement, InPlaceWhereTheDirectoryTakesNoNewFile) {
  TempDir dir;
  const std::string output = fs::weakly_canonical(dir.Path("out.mkv")).string();
  {
    std::ofstream old(output, std::ios::binary);
    old << "yesterday's good copy";
  }
  struct stat before {};
  ASSERT_EQ(stat(output.c_str(), &before), 0);
  const RunResult run =
      RunWithShim(Fixture("av.mp4"), output, {"MUXFERRY_DENY_NEW_FILES=" + dir.Path("")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Probe(output).size(), 2u);
  struct stat after {};
  ASSERT_EQ(stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not written in place";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("")), fs::directory_iterator()), 1);
}

// Two runs that write the same name at once: the name ends up with one
// run's whole file, never a mix of both.
TEST(Replacement, SimultaneousWritersLeaveOneWholeFile) {
  TempDir dir;
  const std::string output = dir.Path("out.mkv");
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    Child first({MuxferryBinary(), Fixture("long.ts"), output});
    Child second({MuxferryBinary(), Fixture("av.mkv"), output});
    const RunResult one = first.Wait();
    const RunResult two = second.Wait();
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(two.status, 0) << two.err;
    const std::vector<ProbedStream> probed = Probe(output);
    ASSERT_EQ(probed.size(), 2u);
    const long packets = TotalPackets(probed);
    EXPECT_TRUE(packets == TotalPackets(Probe(Fixture("long.ts"))) ||
                packets == TotalPackets(Probe(Fixture("av.mkv"))))
        << packets << " packets: neither run's file";
    EXPECT_EQ(testing_support::Run({"ffmpeg", "-v", "error", "-i", output, "-f", "null", "-"}).err,
              "");
  }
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

// A full device (written in place: a link into /dev) refuses what the
// library flushes from its buffer: a large output's first flush ends the
// copy with one line, a small one's trailer fails the run.
TEST(Faults, FullDiskFailsTheRun) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"frames_250.mkv",
       "Failed to write trailer: WriteTrailer: failed to write trailer (code: -28)"},
      {"long.ts", "Failed to write output: WritePacket: failed to write packet (code: -28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    const std::string output = dir.Path("full.mkv");
    fs::create_symlink("/dev/full", output);
    const RunResult run = RunMuxferry({Fixture(c.input), output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{c.message}) << run.err;
    EXPECT_EQ(run.out.find("Remuxing complete!"), std::string::npos) << run.out;
  }
}

// An input opens no file that it does not name, unless its name declares a
// playlist: a concat list or an HLS playlist uploaded under a media file's
// name is refused with one line before it opens what it lists (strace
// shows every file the run opens), and the same lists named as playlists
// play.
TEST(Inputs, OpenNothingTheirNameDoesNotDeclare) {
  const std::string concat = "ffconcat version 1.0\nfile private.mkv\n";
  const std::string hls =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.0,\nprivate.ts\n"
      "#EXT-X-ENDLIST\n";
  struct Case {
    const char* name;
    const std::string* list;
    bool refused;
  };
  const Case cases[] = {
      {"upload.mp4", &concat, true},     {"upload.mkv", &concat, true},
      {"upload.ts", &concat, true},      {"upload.mp4", &hls, true},
      {"upload.mkv", &hls, true},        {"upload.ts", &hls, true},
      {"list.ffconcat", &concat, false}, {"list.m3u8", &hls, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.list == &hls ? " (HLS)" : " (concat)"));
    TempDir dir;
    fs::copy_file(Fixture("av.mkv"), dir.Path("private.mkv"));
    fs::copy_file(Fixture("av.ts"), dir.Path("private.ts"));
    const std::string input = dir.Path(c.name);
    {
      std::ofstream list(input, std::ios::binary);
      list << *c.list;
    }
    const std::string output = dir.Path("out.mkv");
    const std::string trace = dir.Path("opened.log");
    // LeakSanitizer cannot run under ptrace: a sanitized build leaves the
    // leak check to the other tests.
    const RunResult run = testing_support::Run(
        {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, "-E",
         AppendedEnv("ASAN_OPTIONS", "detect_leaks=0"), MuxferryBinary(), input, output});
    const std::string opened = ReadFile(trace);
    if (c.refused) {
      EXPECT_EQ(run.status, 1);
      // Newer HLS readers (FFmpeg 6.1.2 and 7.1) take no playlist whose name
      // does not say so, and the library refuses it as data it does not
      // know; older ones are refused here.
      const std::string ours = "Failed to open input " + input +
                               ": OpenInput: refers to other files to open, and its name "
                               "declares no playlist (.m3u8, .m3u, .ffconcat, .mpd) (code: -1)";
      const std::string library =
          "Failed to open input " + input + ": OpenInput: failed to open input (code: -1094995529)";
      const std::vector<std::string> logged = LogMessages(run.err);
      ASSERT_EQ(logged.size(), 1u) << run.err;
      EXPECT_TRUE(logged[0] == ours || (c.list == &hls && logged[0] == library)) << logged[0];
      EXPECT_EQ(opened.find("private."), std::string::npos) << opened;
      EXPECT_FALSE(fs::exists(output));
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(opened.find("private."), std::string::npos) << opened;
      const std::string listed = dir.Path(c.list == &hls ? "private.ts" : "private.mkv");
      EXPECT_EQ(TotalPackets(Probe(output)), TotalPackets(Probe(listed)));
    }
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
