// Inputs whose bytes the tool reads once, as they come: the MPEG-TS, MPEG-PS
// and FLV fixtures remuxed from a file and from standard input give the
// same packets, and the recordings whose best handling needs their bytes (a
// join, a PMT change, a cut end) also from a FIFO and from an HTTP server
// on 127.0.0.1, as recordings from a tuner or a network stream arrive.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "readers.h"
#include "support.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// What a run left: its exit status, its warnings and the output's packets
// (times, flags, sizes and an MD5 of each packet's data, as ffprobe lists
// them).
struct Outcome {
  int status = -1;
  std::vector<std::string> warnings;
  std::string packets;
};

// The entries of each packet that ffprobe lists.
constexpr const char* kWithTimes = "packet=stream_index,pts,dts,duration,size,flags";
constexpr const char* kWithoutTimes = "packet=stream_index,size,flags";

Outcome OutcomeOf(const RunResult& run, const std::string& output,
                  const char* entries = kWithTimes) {
  Outcome outcome{run.status, {}, ""};
  static const std::regex kStamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  for (const std::string& line : Lines(run.err)) {
    const std::string message = std::regex_replace(line, kStamp, "");
    if (message.starts_with("Warning")) {
      outcome.warnings.push_back(message);
    }
  }
  if (fs::exists(output)) {
    outcome.packets = Run({"ffprobe", "-v", "error", "-show_entries", entries, "-show_data_hash",
                           "MD5", "-of", "compact", output})
                          .out;
  }
  return outcome;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

Outcome FromFile(const std::string& input, const std::string& output,
                 const char* entries = kWithTimes) {
  return OutcomeOf(RunMuxferry({input, output}), output, entries);
}

Outcome FromStandardInput(const std::string& input, const std::string& output,
                          const char* entries = kWithTimes) {
  return OutcomeOf(Run({"bash", "-c",
                        Quoted(MuxferryBinary()) + " - " + Quoted(output) + " < " + Quoted(input)}),
                   output, entries);
}

Outcome FromFifo(const TempDir& dir, const std::string& input, const std::string& output) {
  const std::string fifo = MakeFifo(dir, "in.fifo");
  return OutcomeOf(
      Run({"bash", "-c",
           "cat " + Quoted(input) + " > " + Quoted(fifo) + " & " + Quoted(MuxferryBinary()) + " " +
               Quoted(fifo) + " " + Quoted(output) + "; status=$?; wait; exit $status"}),
      output);
}

// A port on 127.0.0.1 that nothing listens on just now.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  close(s);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(s);
  return connected;
}

// Python's HTTP server on 127.0.0.1, serving a directory; it stops by
// itself after two minutes, and when the object goes.
class HttpServer {
 public:
  explicit HttpServer(const std::string& directory)
      : port_(FreePort()),
        child_({"timeout", "120", "python3", "-m", "http.server", std::to_string(port_), "--bind",
                "127.0.0.1", "--directory", directory}) {
    for (int i = 0; i < 100 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Stops the server: `timeout` hands SIGTERM on to it, where the SIGKILL
  // of the child's own end would leave it running.
  ~HttpServer() {
    child_.Signal(SIGTERM);
    (void)child_.Wait(10);
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  [[nodiscard]] std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  int port_;
  Child child_;
};

Outcome FromHttp(const HttpServer& server, const std::string& name, const std::string& output) {
  return OutcomeOf(RunMuxferry({server.Url(name), output}), output);
}

void ExpectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.warnings, want.warnings);
  // The first packet that differs, rather than thousands of lines.
  const std::vector<std::string> ours = Lines(got.packets);
  const std::vector<std::string> theirs = Lines(want.packets);
  EXPECT_EQ(ours.size(), theirs.size()) << "packets";
  const auto [at, _] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  if (at != ours.end() && static_cast<size_t>(at - ours.begin()) < theirs.size()) {
    ADD_FAILURE() << "packet " << (at - ours.begin()) << ": " << *at
                  << "\n   from the file: " << theirs[static_cast<size_t>(at - ours.begin())];
  }
}

// The fixtures in MPEG-TS, MPEG-PS and FLV.
std::vector<std::string> StreamedFixtures() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(Fixture("av.ts")).parent_path())) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".ts" || extension == ".mpg" || extension == ".vob" || extension == ".flv") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class OnePass : public testing::TestWithParam<const char*> {};

// Every packet, its flags and its data, as from the file. The times are
// left to the tables below: where a PES packet holds several AAC frames of
// 44.1 kHz, the demuxer gives those after the first the fractional times
// of the frames when it reads a file, and adds whole ticks when it reads a
// pipe, which fall behind by a tick every few frames (ffprobe lists them
// so too, without muxferry).
TEST_P(OnePass, StandardInputGivesTheFilesPackets) {
  const std::vector<std::string> fixtures = StreamedFixtures();
  ASSERT_GT(fixtures.size(), 30u);
  for (const std::string& name : fixtures) {
    SCOPED_TRACE(name + " -> " + GetParam());
    TempDir dir;
    const std::string extension = std::string(".") + GetParam();
    Outcome file = FromFile(Fixture(name), dir.Path("file" + extension), kWithoutTimes);
    Outcome piped = FromStandardInput(Fixture(name), dir.Path("stdin" + extension), kWithoutTimes);
    // Each stream's packets in order; the MPEG-TS writer's interleaving of
    // the streams follows those times.
    for (Outcome* outcome : {&file, &piped}) {
      std::vector<std::string> lines = Lines(outcome->packets);
      std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find("|size=")) < b.substr(0, b.find("|size="));
      });
      outcome->packets.clear();
      for (const std::string& line : lines) {
        outcome->packets += line + "\n";
      }
    }
    ExpectSame(piped, file);
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, OnePass, testing::Values("mkv", "mp4", "ts"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

// The three cases that a second reading of the file used to decide, whose
// input came through a pipe just as well: every frame of a join, the
// frames across a PMT change in order, and a frame cut by the end dropped.
TEST(OnePass, JoinPmtChangeAndCutEndFromEverySource) {
  const struct Case {
    const char* fixture;
    long videoPackets;
    size_t dropped;  // frames dropped as damaged
  } cases[] = {
      {"op_join.ts", 150, 0},
      {"op_pmt.ts", 150, 0},
      {"ts_cut.ts", -1, 1},
  };
  TempDir served;
  for (const Case& c : cases) {
    fs::copy_file(Fixture(c.fixture), served.Path(c.fixture));
  }
  const HttpServer server(served.Path(""));
  for (const Case& c : cases) {
    for (const char* extension : {".mkv", ".mp4", ".ts"}) {
      SCOPED_TRACE(std::string(c.fixture) + " -> " + extension);
      TempDir dir;
      const std::string output = dir.Path(std::string("file") + extension);
      const Outcome file = FromFile(Fixture(c.fixture), output);
      ASSERT_EQ(file.status, 0);
      // No other warning: no timestamps adjusted, nothing else dropped.
      ASSERT_EQ(file.warnings.size(), c.dropped);
      for (const std::string& warning : file.warnings) {
        EXPECT_NE(warning.find("dropped a damaged packet"), std::string::npos) << warning;
      }
      if (c.videoPackets > 0) {
        EXPECT_EQ(Probe(output).at(0).packets, c.videoPackets);
        // Decodes without complaint, as read by another reader than FFmpeg.
        const GstDecoding decoded = GstDecode(output, 1, 1);
        EXPECT_TRUE(decoded.ok) << decoded.error;
      }
      {
        SCOPED_TRACE("standard input");
        ExpectSame(FromStandardInput(Fixture(c.fixture), dir.Path(std::string("s") + extension)),
                   file);
      }
      {
        SCOPED_TRACE("FIFO");
        ExpectSame(FromFifo(dir, Fixture(c.fixture), dir.Path(std::string("f") + extension)), file);
      }
      {
        SCOPED_TRACE("HTTP");
        ExpectSame(FromHttp(server, c.fixture, dir.Path(std::string("h") + extension)), file);
      }
    }
  }
}

// Each video frame as a line, in order (see media/frame_digest.py): the
// PES packets of an MPEG-TS file read from its bytes with `pes`, the
// packets of a file's first video stream as ffprobe reads them with
// `packets`.
std::vector<std::string> Frames(const std::string& how, const std::string& file) {
  const RunResult run = Run({"python3", MUXFERRY_FRAME_DIGEST, how, file}, 120);
  EXPECT_EQ(run.status, 0) << run.err;
  return Lines(run.out);
}

// The same frames in the same order; else how many, and the first that
// differs, rather than every frame.
void ExpectSameFrames(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  EXPECT_EQ(got.size(), want.size()) << "frames";
  const auto [at, _] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (at != got.end() && static_cast<size_t>(at - got.begin()) < want.size()) {
    ADD_FAILURE() << "frame " << (at - got.begin()) << ": " << *at
                  << "\n       in the input: " << want[static_cast<size_t>(at - got.begin())];
  }
}

// A run of a fixture into `extension`, from a file or from standard input.
struct SourcedRun {
  const char* source;
  Outcome outcome;
  std::string output;
};
std::vector<SourcedRun> FromFileAndStandardInput(const TempDir& dir, const std::string& fixture,
                                                 const std::string& extension) {
  const std::string file = dir.Path("file" + extension);
  const std::string piped = dir.Path("stdin" + extension);
  std::vector<SourcedRun> runs;
  runs.push_back({"file", FromFile(Fixture(fixture), file), file});
  runs.push_back({"standard input", FromStandardInput(Fixture(fixture), piped), piped});
  return runs;
}

// A PMT that changes before every packet, its streams moving between two
// PIDs at every PES packet, and a PMT change right after a frame of 1.6 MB
// (which the demuxer hands on in parts): every frame once, byte for byte
// and in the order of the input, from a file and from standard input, and
// no timestamp to adjust.
TEST(OnePass, EveryFrameOnceAcrossPmtChanges) {
  for (const char* fixture : {"op_pmt_flap.ts", "op_pmt_big.ts", "op_pmt.ts"}) {
    const std::vector<std::string> frames = Frames("pes", Fixture(fixture));
    ASSERT_GT(frames.size(), 5u) << fixture;
    for (const std::string extension : {".mkv", ".mp4", ".ts"}) {
      TempDir dir;
      for (const SourcedRun& run : FromFileAndStandardInput(dir, fixture, extension)) {
        SCOPED_TRACE(std::string(fixture) + " -> " + extension + " from " + run.source);
        EXPECT_EQ(run.outcome.status, 0);
        EXPECT_EQ(run.outcome.warnings, std::vector<std::string>());
        ExpectSameFrames(Frames("packets", run.output), frames);
        if (extension == ".ts") {
          SCOPED_TRACE("read from the bytes");
          ExpectSameFrames(Frames("pes", run.output), frames);
        }
      }
    }
  }
}

// Where the PES packets hold two video frames each, the demuxer's own
// frames are kept across a PMT change: each frame comes out once, with its
// own bytes, none merged with the next or handed out twice.
TEST(OnePass, FramesSharingPesPacketsComeOutOnceAcrossPmtChange) {
  std::vector<std::string> frames = Frames("pes", Fixture("op_pmt.ts"));
  ASSERT_GT(frames.size(), 5u);
  std::sort(frames.begin(), frames.end());
  for (const std::string extension : {".mkv", ".mp4", ".ts"}) {
    TempDir dir;
    for (const SourcedRun& run : FromFileAndStandardInput(dir, "op_pmt_paired.ts", extension)) {
      SCOPED_TRACE(extension + " from " + run.source);
      EXPECT_EQ(run.outcome.status, 0);
      std::vector<std::string> got = Frames("packets", run.output);
      std::sort(got.begin(), got.end());
      ExpectSameFrames(got, frames);
    }
  }
}

// A join made with every counter that the old recording's last video
// packet can end on keeps every frame, from a file and from standard input;
// a signal lost inside one recording still drops its damaged frame.
TEST(OnePass, JoinKeepsEveryFrameWhateverTheVideoCounterEndsOn) {
  for (int last = 0; last < 16; ++last) {
    const std::string name = "op_join_cc" + std::to_string(last) + ".ts";
    SCOPED_TRACE(name);
    TempDir dir;
    const Outcome file = FromFile(Fixture(name), dir.Path("file.mkv"));
    ASSERT_EQ(file.status, 0);
    EXPECT_EQ(file.warnings, std::vector<std::string>());
    EXPECT_EQ(Probe(dir.Path("file.mkv")).at(0).packets, 150);
    ExpectSame(FromStandardInput(Fixture(name), dir.Path("stdin.mkv")), file);
  }
  TempDir dir;
  const Outcome lost = FromStandardInput(Fixture("dropout.ts"), dir.Path("out.mkv"));
  ASSERT_EQ(lost.status, 0);
  EXPECT_EQ(std::count_if(lost.warnings.begin(), lost.warnings.end(),
                          [](const std::string& w) {
                            return w.find("dropped a damaged packet") != std::string::npos;
                          }),
            1);
}

}  // namespace
}  // namespace testing_support
