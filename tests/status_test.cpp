// The status line, with the real binary under a pseudo-terminal. Its input
// comes through a FIFO bit by bit, so that the copy takes a second or so.
// What a run with standard error in a file prints is the reference:
// standard output must be the same bytes, and the terminal must end up
// showing the same lines, the status line gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppendedEnv;
using testing_support::Child;
using testing_support::FifoWriter;
using testing_support::Fixture;
using testing_support::Lines;
using testing_support::LogMessages;
using testing_support::MakeFifo;
using testing_support::MuxferryBinary;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::Terminal;

// 25 pieces 40 ms apart: the copy lasts a second at least, four times the
// status line's interval.
constexpr int kPieces = 25;
constexpr auto kPause = std::chrono::milliseconds(40);
constexpr double kFixtureDuration = 120.03;  // status.mkv's, as probed

// Writes the first `upTo` of `bytes` into `feed` in kPieces pieces of the
// whole, kPause apart.
bool FeedSlowly(const FifoWriter& feed, const std::string& bytes, size_t upTo = std::string::npos) {
  const size_t total = std::min(upTo, bytes.size());
  const size_t piece = (bytes.size() + kPieces - 1) / kPieces;
  for (size_t done = 0; done < total; done += piece) {
    if (!feed.Write(bytes.substr(done, std::min(piece, total - done)))) {
      return false;
    }
    std::this_thread::sleep_for(kPause);
  }
  return true;
}

// Runs `argv` with `bytes` fed slowly into the FIFO `input` that it reads,
// to the end of the bytes and the input; unless `readsAll` is false, for a
// run that stops reading early.
RunResult RunFed(const std::vector<std::string>& argv, const std::string& input,
                 const std::string& bytes, std::optional<Terminal> terminal,
                 const std::vector<std::string>& env = {}, bool readsAll = true) {
  Child child(argv, env, terminal);
  {
    const FifoWriter feed(input);
    EXPECT_TRUE(feed.IsOpen());
    const bool fed = FeedSlowly(feed, bytes);
    if (readsAll) {
      EXPECT_TRUE(fed);
    }
  }
  return child.Wait();
}

// Returns the lines a terminal `columns` wide shows once it has received
// `received`, trailing blanks cut, without the empty line the cursor ends
// on. Escape sequences (the library's colours) are skipped; text that
// reaches the last column wraps, as on a real terminal.
std::vector<std::string> Screen(const std::string& received, size_t columns) {
  std::vector<std::string> lines(1);
  size_t row = 0;
  size_t column = 0;
  const auto nextRow = [&] {
    if (++row == lines.size()) {
      lines.emplace_back();
    }
  };
  for (size_t i = 0; i < received.size(); ++i) {
    const char ch = received[i];
    if (ch == '\033' && i + 1 < received.size() && received[i + 1] == '[') {
      for (i += 2; i < received.size() && (received[i] < 0x40 || received[i] > 0x7e); ++i) {
      }
    } else if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      nextRow();
    } else if (ch == '\b') {
      column = column > 0 ? column - 1 : 0;
    } else {
      if (column == columns) {
        column = 0;
        nextRow();
      }
      std::string& line = lines[row];
      if (line.size() <= column) {
        line.resize(column + 1, ' ');
      }
      line[column++] = ch;
    }
  }
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
  }
  if (lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

// Returns a row of text with what changes from run to run made alike: the
// date of a log line, addresses in the library's prefixes, and the packet
// count of an interrupt.
std::string Comparable(const std::string& row) {
  static const std::regex date(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  static const std::regex address("0x[0-9a-f]+");
  static const std::regex interrupted("Interrupted after [0-9]+ packets");
  std::string comparable = std::regex_replace(row, date, "DATE ");
  comparable = std::regex_replace(comparable, address, "0x?");
  return std::regex_replace(comparable, interrupted, "Interrupted after N packets");
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// Returns the rows a terminal `columns` wide shows for one line: a long
// line wraps.
std::vector<std::string> Rows(const std::string& line, size_t columns) {
  std::vector<std::string> rows;
  for (size_t at = 0; at == 0 || at < line.size(); at += columns) {
    std::string row = line.substr(at, columns);
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(Comparable(row));
  }
  return rows;
}

// Passes when the rows `shown` on a terminal `columns` wide are exactly the
// lines of `out` and of `err`, each in its own order and interleaved in any
// way: nothing lost, nothing left over, no line tangled with another. Rows
// are compared made alike (Comparable).
testing::AssertionResult HoldsExactly(const std::vector<std::string>& shown, size_t columns,
                                      const std::vector<std::string>& out,
                                      const std::vector<std::string>& err) {
  std::vector<std::string> screen;
  std::transform(shown.begin(), shown.end(), std::back_inserter(screen), Comparable);
  // Whether `line` takes the rows of the screen from `row` on; how many.
  const auto takes = [&](const std::string& line, size_t row) -> size_t {
    const std::vector<std::string> rows = Rows(line, columns);
    if (row + rows.size() > screen.size() ||
        !std::equal(rows.begin(), rows.end(), screen.begin() + static_cast<ptrdiff_t>(row))) {
      return 0;
    }
    return rows.size();
  };
  // rowAfter[i][j]: the row the first i lines of `out` and j of `err` take
  // the screen up to, when they make its start; npos when they do not.
  constexpr size_t kNot = std::string::npos;
  std::vector<std::vector<size_t>> rowAfter(out.size() + 1,
                                            std::vector<size_t>(err.size() + 1, kNot));
  rowAfter[0][0] = 0;
  for (size_t i = 0; i <= out.size(); ++i) {
    for (size_t j = 0; j <= err.size(); ++j) {
      const size_t row = rowAfter[i][j];
      if (row == kNot) {
        continue;
      }
      if (i < out.size()) {
        if (const size_t taken = takes(out[i], row)) {
          rowAfter[i + 1][j] = row + taken;
        }
      }
      if (j < err.size()) {
        if (const size_t taken = takes(err[j], row)) {
          rowAfter[i][j + 1] = row + taken;
        }
      }
    }
  }
  if (rowAfter[out.size()][err.size()] == screen.size()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the terminal shows:\n"
                                     << Joined(shown) << "\nexpected the lines of:\n"
                                     << Joined(out) << "\nand of:\n"
                                     << Joined(err);
}

// One drawing of the status line, as the terminal received it.
struct Drawn {
  std::string text;
  double media = 0;  // seconds, as shown
  std::optional<double> duration;
  std::optional<int> percent;
};

// Returns each drawing of the status line in the terminal's input: the
// texts between carriage returns and newlines that start with a time.
std::vector<Drawn> StatusDrawings(const std::string& received) {
  static const std::regex status(
      R"(^(\d{2}):(\d{2}):(\d{2})(?: / (\d{2}):(\d{2}):(\d{2}))?(?:  (\d+)%)?(  .*)?$)");
  const auto seconds = [](const std::smatch& m, size_t first) {
    return std::stod(m[first]) * 3600 + std::stod(m[first + 1]) * 60 + std::stod(m[first + 2]);
  };
  std::vector<Drawn> drawn;
  size_t start = 0;
  while (start < received.size()) {
    const size_t end = std::min(received.find_first_of("\r\n", start), received.size());
    const std::string text = received.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(text, m, status)) {
      Drawn d{text, seconds(m, 1), std::nullopt, std::nullopt};
      if (m[4].matched) {
        d.duration = seconds(m, 4);
      }
      if (m[7].matched) {
        d.percent = std::stoi(m[7]);
      }
      drawn.push_back(d);
    }
    start = end + 1;
  }
  return drawn;
}

// The lines standard output holds up to "Remuxing...", which no status
// line precedes.
std::string Header(const std::string& out) {
  const std::string copying = "\nRemuxing...\n";
  const size_t at = out.find(copying);
  return at == std::string::npos ? out : out.substr(0, at + copying.size());
}

// A FIFO in `dir` with the extension of `fixture`, which the input's name
// tells the library.
std::string FifoNamedLike(const TempDir& dir, const std::string& fixture) {
  return MakeFifo(dir, "in" + fs::path(fixture).extension().string());
}

// A whole copy, with the input's duration known (Matroska) and unknown
// (MPEG-TS from a pipe), with the report in a file and on the terminal too,
// and on a terminal narrower than the full line.
TEST(StatusLine, ShowsHowFarTheCopyIsAndLeavesTheLinesOfAFile) {
  struct Case {
    const char* name;
    const char* fixture;
    unsigned short columns;
    bool stdoutOnTerminal;
  } cases[] = {
      {"known duration", "status.mkv", 80, false},
      {"known duration, report on the terminal", "status.mkv", 80, true},
      {"unknown duration", "status.ts", 80, false},
      // Room for the times only: "00:00:40 / 00:02:00  33%" takes 24.
      {"narrow terminal", "status.mkv", 24, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ReadFile(Fixture(c.fixture));
    TempDir dir;
    const std::string input = FifoNamedLike(dir, c.fixture);
    const std::vector<std::string> argv = {MuxferryBinary(), input, dir.Path("out.mkv")};
    const RunResult reference = RunFed(argv, input, bytes, std::nullopt);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const RunResult run = RunFed(argv, input, bytes, Terminal{c.columns, c.stdoutOnTerminal});
    ASSERT_EQ(run.status, 0) << run.terminal;

    if (!c.stdoutOnTerminal) {
      EXPECT_TRUE(run.out == reference.out) << "standard output differs:\n"
                                            << run.out << "\nfrom:\n"
                                            << reference.out;
    }
    EXPECT_TRUE(HoldsExactly(Screen(run.terminal, c.columns), c.columns,
                             c.stdoutOnTerminal ? Lines(reference.out) : std::vector<std::string>{},
                             Lines(reference.err)));

    const std::vector<Drawn> drawn = StatusDrawings(run.terminal);
    ASSERT_GE(drawn.size(), 2u) << run.terminal;
    int lastPercent = 0;
    for (const Drawn& d : drawn) {
      SCOPED_TRACE(d.text);
      EXPECT_LT(d.text.size(), c.columns);
      if (c.fixture == std::string("status.ts")) {
        EXPECT_FALSE(d.duration.has_value());
        EXPECT_FALSE(d.percent.has_value());
        EXPECT_EQ(d.text.find("left"), std::string::npos);
        EXPECT_NE(d.text.find(" KiB  "), std::string::npos) << "the size written";
        continue;
      }
      ASSERT_TRUE(d.duration.has_value());
      EXPECT_EQ(*d.duration, std::floor(kFixtureDuration));
      if (c.columns < 80) {
        EXPECT_EQ(d.text.size(), 19u);
        continue;
      }
      ASSERT_TRUE(d.percent.has_value());
      // The time shown is rounded down, the percentage computed from the
      // exact time.
      EXPECT_NEAR(*d.percent, 100 * d.media / kFixtureDuration, 1.0);
      EXPECT_GE(*d.percent, lastPercent);
      lastPercent = *d.percent;
      EXPECT_NE(d.text.find(" left"), std::string::npos);
    }
    EXPECT_GT(drawn.back().media, drawn.front().media);
    EXPECT_LT(drawn.front().media, kFixtureDuration / 2);
  }
}

// Not a byte of it when standard error is a file (the reference runs above)
// or a pipe.
TEST(StatusLine, NoneOnAPipe) {
  const std::string bytes = ReadFile(Fixture("status.mkv"));
  TempDir dir;
  const std::string input = MakeFifo(dir, "in.mkv");
  const RunResult run =
      RunFed({"sh", "-c", "\"$0\" \"$@\" 2>&1 | cat", MuxferryBinary(), input, dir.Path("out.mkv")},
             input, bytes, std::nullopt);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Remuxing complete!"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_TRUE(StatusDrawings(run.out).empty());
  EXPECT_EQ(run.out.find(" / 00:02:00"), std::string::npos);
}

// Lines that come while the status line is up, or end it: the library's
// own messages when timestamps go back later on (its reader finds the
// packets out of order; the timeline takes the restarted clock for a new
// segment, and the run completes), drawn around; and the one line of a
// disk that fills up halfway through the copy, which ends it. The terminal
// shows those lines as a file would, the status line drawn before them
// and, while the copy goes on, again after them.
TEST(StatusLine, WarningsMidCopyLeaveTheLinesOfAFile) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* output;
    bool fullDisk;
    int status;
    const char* midCopy;  // a line that comes while the copy runs, or ends it
  } cases[] = {
      {"disk full", "status.mkv", "out.ts", true, 1, "Failed to write output: "},
      {"timestamps going back", "status_backwards.ts", "out.mkv", false, 0, " out of order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ReadFile(Fixture(c.fixture));
    TempDir dir;
    const std::string input = FifoNamedLike(dir, c.fixture);
    const std::string output = fs::weakly_canonical(dir.Path(c.output)).string();
    const std::vector<std::string> argv = {MuxferryBinary(), input, output};
    std::vector<std::string> env;
    if (c.fullDisk) {
      const uintmax_t halfway = fs::file_size(Fixture("status.ts")) / 2;
      env = {"LD_PRELOAD=" MUXFERRY_FAULT_SHIM,
             "MUXFERRY_FAULT_PATH=" + testing_support::BesideOutput(output),
             "MUXFERRY_FAULT_OFFSET=" + std::to_string(halfway), "MUXFERRY_FAULT_ERRNO=28",
             AppendedEnv("ASAN_OPTIONS", "verify_asan_link_order=0")};
    }
    // A full disk ends the copy, and the reading, at once.
    const RunResult reference = RunFed(argv, input, bytes, std::nullopt, env, !c.fullDisk);
    ASSERT_EQ(reference.status, c.status) << reference.err;
    const std::vector<std::string> logged = LogMessages(reference.err);
    if (c.fullDisk) {
      ASSERT_EQ(logged.size(), 1u) << reference.err;
      EXPECT_EQ(logged.front().rfind(c.midCopy, 0), 0u) << logged.front();
    } else {
      EXPECT_NE(reference.err.find(c.midCopy), std::string::npos) << reference.err;
      EXPECT_TRUE(logged.empty()) << reference.err;
    }

    const RunResult run = RunFed(argv, input, bytes, Terminal{}, env, !c.fullDisk);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out == reference.out) << run.out;
    EXPECT_TRUE(HoldsExactly(Screen(run.terminal, 80), 80, {}, Lines(reference.err)));
    const std::vector<Drawn> drawn = StatusDrawings(run.terminal);
    ASSERT_FALSE(drawn.empty()) << run.terminal;
    const size_t firstMidCopyLine = run.terminal.find(c.midCopy);
    ASSERT_NE(firstMidCopyLine, std::string::npos) << run.terminal;
    EXPECT_LT(run.terminal.find(drawn.front().text), firstMidCopyLine);
    if (!c.fullDisk) {
      EXPECT_GT(run.terminal.rfind(drawn.back().text), firstMidCopyLine);
    }
  }
}

// SIGINT halfway, while the copy waits for more input: the terminal shows
// the lines an interrupted run prints to a file.
TEST(StatusLine, InterruptMidCopyLeavesTheLinesOfAFile) {
  const std::string bytes = ReadFile(Fixture("status.mkv"));
  TempDir dir;
  const std::string input = MakeFifo(dir, "in.mkv");
  const std::vector<std::string> argv = {MuxferryBinary(), input, dir.Path("out.mkv")};
  const auto runInterrupted = [&](std::optional<Terminal> terminal) {
    // Each run makes its output anew: over the other run's file, the stop
    // would keep that file and log another line.
    fs::remove(argv[2]);
    Child child(argv, {}, terminal);
    const FifoWriter feed(input);
    EXPECT_TRUE(feed.IsOpen());
    EXPECT_TRUE(FeedSlowly(feed, bytes, bytes.size() / 2));
    EXPECT_TRUE(feed.WaitUntilDrained());
    EXPECT_TRUE(testing_support::WaitUntilAsleep(child.Pid()));
    child.Signal(SIGINT);
    return child.Wait();
  };
  const RunResult reference = runInterrupted(std::nullopt);
  const RunResult run = runInterrupted(Terminal{});
  for (const RunResult* r : {&reference, &run}) {
    EXPECT_EQ(r->status, 1);
    const std::vector<std::string> logged = LogMessages(r->err + Joined(Screen(r->terminal, 80)));
    ASSERT_EQ(logged.size(), 1u) << r->err << r->terminal;
    const long counted = std::stol(logged[0].substr(std::string("Interrupted after ").size()));
    EXPECT_GE(counted, 100);
    std::string progress;
    for (long n = 100; n <= counted; n += 100) {
      progress += "Processed " + std::to_string(n) + " packets...\n";
    }
    EXPECT_EQ(r->out, Header(reference.out) + progress);
  }
  EXPECT_TRUE(HoldsExactly(Screen(run.terminal, 80), 80, {}, Lines(reference.err)));
  EXPECT_FALSE(StatusDrawings(run.terminal).empty()) << run.terminal;
}

// Returns the kernel function a process sleeps in ("pipe_write", ...).
std::string SleepingIn(pid_t pid) { return ReadFile("/proc/" + std::to_string(pid) + "/wchan"); }

// The output is a pipe of one page that the test drains until the status
// line is up, and then no more: the next piece of input makes muxferry
// block writing with the line shown. SIGINT then leaves it blocked
// finishing the output, and SIGTERM ends the process where it stands. The
// first signal took the line away.
TEST(StatusLine, GoneWhenASecondSignalEndsTheProcess) {
  const std::string bytes = ReadFile(Fixture("status.mkv"));
  TempDir dir;
  const std::string input = MakeFifo(dir, "in.mkv");
  const std::string output = MakeFifo(dir, "out.mkv");
  const int drain = open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(drain, 0);
  ASSERT_GE(fcntl(drain, F_SETPIPE_SZ, 4096), 0);
  std::atomic<bool> draining = true;
  std::thread drainer([&] {
    char buffer[4096];
    while (draining) {
      if (read(drain, buffer, sizeof buffer) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  Child child({MuxferryBinary(), input, output}, {}, Terminal{});
  const FifoWriter feed(input);
  EXPECT_TRUE(feed.IsOpen());
  EXPECT_TRUE(FeedSlowly(feed, bytes, bytes.size() * 4 / 10));
  EXPECT_TRUE(child.WaitForTerminal(" / 00:02:00  "));
  EXPECT_TRUE(feed.WaitUntilDrained());
  draining = false;
  drainer.join();
  // Less than the input pipe holds, so the write returns at once.
  EXPECT_TRUE(feed.Write(bytes.substr(bytes.size() * 4 / 10, 48 * 1024)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (SleepingIn(child.Pid()).find("pipe_write") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(SleepingIn(child.Pid()).find("pipe_write"), std::string::npos);
  child.Signal(SIGINT);
  EXPECT_TRUE(testing_support::WaitUntilAsleep(child.Pid()));
  child.Signal(SIGTERM);
  const RunResult run = child.Wait();
  close(drain);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  ASSERT_FALSE(StatusDrawings(run.terminal).empty()) << run.terminal;
  const std::vector<std::string> screen = Screen(run.terminal, 80);
  EXPECT_TRUE(StatusDrawings(Joined(screen)).empty()) << Joined(screen);
}

}  // namespace
