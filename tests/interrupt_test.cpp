// Stopping a run: the layer's interrupt callback, and SIGINT or SIGTERM
// sent to the real binary while it opens, while it waits on a slow pipe,
// and while its output is stuck.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "ffmpeg/ffmpeg.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::DecodedHash;
using testing_support::FifoWriter;
using testing_support::Fixture;
using testing_support::LogMessages;
using testing_support::MakeFifo;
using testing_support::MuxferryBinary;
using testing_support::Probe;
using testing_support::ProbedStream;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WaitUntilAsleep;

constexpr int64_t kExitRequested = -1414092869;  // AVERROR_EXIT
constexpr auto kPatience = std::chrono::seconds(30);

int CountCalls(void* opaque) {
  ++*static_cast<std::atomic<int>*>(opaque);
  return 0;
}

int AlwaysStop(void* opaque) {
  ++*static_cast<std::atomic<int>*>(opaque);
  return 1;
}

TEST(InterruptCallback, IsAskedWhileOpeningAndStopsIt) {
  ffmpeg::FormatContext empty;
  EXPECT_TRUE(empty.SetInterruptCallback(CountCalls, nullptr) == ffmpeg::ErrInvalidInput);

  std::atomic<int> calls = 0;
  ffmpeg::FormatContext going = ffmpeg::AllocFormatContext();
  ASSERT_FALSE(going.SetInterruptCallback(CountCalls, &calls));
  ASSERT_FALSE(going.OpenInput(Fixture("av.mkv")));
  EXPECT_GT(calls.load(), 0);

  std::atomic<int> stops = 0;
  ffmpeg::FormatContext stopped = ffmpeg::AllocFormatContext();
  ASSERT_FALSE(stopped.SetInterruptCallback(AlwaysStop, &stops));
  const ffmpeg::Error err = stopped.OpenInput(Fixture("av.mkv"));
  ASSERT_NE(err.AsFFmpegError(), nullptr) << err.Text();
  EXPECT_EQ(err.AsFFmpegError()->Code, kExitRequested);
  EXPECT_GT(stops.load(), 0);
  EXPECT_FALSE(stopped);
}

const char* SignalName(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

// The input comes through a pipe that delivers the first half of a long
// clip and then goes quiet: muxferry copies what came, blocks reading, and
// the signal frees the read. Where no file was at the output's name, the
// output is finished and holds exactly the packets counted; a file that
// was there stays as it was, and the partial copy is removed.
TEST(Signals, StopTheCopyBlockedOnAPipe) {
  const std::string clip = ReadFile(Fixture("long.ts"));
  const std::string old = "yesterday's good copy";
  for (const int sig : {SIGINT, SIGTERM}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(SignalName(sig)) + (existing ? ", over a file" : ", no file"));
      TempDir dir;
      const std::string input = MakeFifo(dir, "in.ts");
      const std::string output = dir.Path("out.mkv");
      if (existing) {
        std::ofstream(output, std::ios::binary) << old;
      }
      Child child({MuxferryBinary(), input, output});
      const FifoWriter feed(input);
      ASSERT_TRUE(feed.IsOpen());
      ASSERT_TRUE(feed.Write(clip.substr(0, clip.size() / 2)));
      ASSERT_TRUE(child.WaitForOutput("Processed 100 packets...\n"));
      ASSERT_TRUE(feed.WaitUntilDrained());
      ASSERT_TRUE(WaitUntilAsleep(child.Pid()));
      child.Signal(sig);
      const RunResult run = child.Wait();

      EXPECT_EQ(run.status, 1) << run.err;
      const std::vector<std::string> logged = LogMessages(run.err);
      ASSERT_EQ(logged.size(), 1u) << run.err;
      EXPECT_EQ(logged[0].rfind("Interrupted after ", 0), 0u) << logged[0];
      EXPECT_EQ(run.out.find("Remuxing complete!"), std::string::npos);
      const long counted = std::stol(logged[0].substr(std::string("Interrupted after ").size()));
      EXPECT_GE(counted, 100);
      const std::string interrupted = "Interrupted after " + std::to_string(counted) + " packets";
      if (existing) {
        EXPECT_EQ(logged[0],
                  interrupted + "; " + output + " is kept as it was and the partial copy removed");
        EXPECT_EQ(ReadFile(output), old);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.Path(""))) {
          left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"in.ts", "out.mkv"})) << "no stray file";
        continue;
      }
      EXPECT_EQ(logged[0], interrupted);
      const std::vector<ProbedStream> probed = Probe(output);
      ASSERT_EQ(probed.size(), 2u);
      EXPECT_EQ(probed[0].packets + probed[1].packets, counted);
      EXPECT_EQ(DecodedHash(output, "v:0").rfind("decode failed", 0), std::string::npos);
    }
  }
}

// A loopback server that accepts one connection and sends nothing.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    url_ = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentServer() {
    for (const int fd : {connection_, listener_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  const std::string& Url() const { return url_; }
  // Waits for the client within the patience; false if none came.
  bool Accept() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(kPatience.count() * 1000)) != 1) {
      return false;
    }
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::string url_;
};

// Stops a run that has not opened its input yet: one log line, no report,
// no output.
void ExpectStoppedBeforeTheOutput(Child& child, int sig, const TempDir& dir) {
  child.Signal(sig);
  const RunResult run = child.Wait();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{"Interrupted after 0 packets"});
  EXPECT_FALSE(fs::exists(dir.Path("out.mkv")));
}

// Inputs that connect but never deliver a byte, a pipe and a network
// stream: the signal frees the open, and no output is created.
TEST(Signals, StopAnOpenThatWaitsForData) {
  {
    SCOPED_TRACE("pipe");
    TempDir dir;
    const std::string input = MakeFifo(dir, "in.ts");
    Child child({MuxferryBinary(), input, dir.Path("out.mkv")});
    const FifoWriter silent(input);
    ASSERT_TRUE(silent.IsOpen());
    ASSERT_TRUE(WaitUntilAsleep(child.Pid()));
    ExpectStoppedBeforeTheOutput(child, SIGINT, dir);
  }
  {
    SCOPED_TRACE("network");
    TempDir dir;
    SilentServer server;
    ASSERT_FALSE(server.Url().empty());
    Child child({MuxferryBinary(), server.Url(), dir.Path("out.mkv")});
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitUntilAsleep(child.Pid()));
    ExpectStoppedBeforeTheOutput(child, SIGTERM, dir);
  }
}

// The output is a pipe nobody drains, so muxferry blocks writing and, after
// the first signal, blocks again finishing the output. The second signal
// ends it at once, by the signal's default action; had the first one not
// been caught, the status would say SIGINT.
TEST(Signals, SecondSignalEndsTheProcess) {
  TempDir dir;
  const std::string output = MakeFifo(dir, "out.mkv");
  const int drain = open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(drain, 0);
  Child child({MuxferryBinary(), Fixture("long.ts"), output});
  // Reading a file never blocks, so asleep with data in the pipe means
  // blocked writing into a full pipe, which no later write can pass either.
  ASSERT_TRUE(WaitUntilAsleep(child.Pid()));
  int queued = 0;
  ASSERT_EQ(ioctl(drain, FIONREAD, &queued), 0);
  ASSERT_GT(queued, 0);
  child.Signal(SIGINT);
  ASSERT_TRUE(WaitUntilAsleep(child.Pid()));
  child.Signal(SIGTERM);
  const RunResult run = child.Wait();
  close(drain);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
}

}  // namespace
