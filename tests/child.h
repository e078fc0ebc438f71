// A program that a test starts and then steers while it runs: extra
// environment, signals, a pseudo-terminal, watching its standard output as
// it grows, and feeding it through a FIFO by hand.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace testing_support {

// A pseudo-terminal for a child's standard error and, if asked, its
// standard output; it becomes the child's controlling terminal.
struct Terminal {
  unsigned short columns = 80;
  bool standardOutput = false;  // otherwise standard output goes to a file
};

class Child {
 public:
  // Starts argv (argv[0] looked up in PATH) with stdin from /dev/null, its
  // standard output and error going to files (or to `terminal`), and `env`
  // ("NAME=value") added to this process's environment.
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 std::optional<Terminal> terminal = std::nullopt);
  // Kills and reaps a child that is still running.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // Returns true once standard output holds `text`; false when the child
  // ended or `timeoutSeconds` passed without it.
  bool WaitForOutput(const std::string& text, int timeoutSeconds = 60) const;
  // The same for what reached the terminal.
  bool WaitForTerminal(const std::string& text, int timeoutSeconds = 60) const;
  // Waits for the end, killing the child after `timeoutSeconds`: status as
  // in Run (124 for the timeout, 128+N when killed by signal N), and what
  // reached the terminal in `terminal`.
  RunResult Wait(int timeoutSeconds = 60);

 private:
  // Returns what the terminal received so far, as its master side reads
  // it: the line discipline has turned each "\n" into "\r\n".
  std::string TerminalOutput() const;
  bool Ended() const;
  void StopReading();

  TempDir capture_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::thread reader_;
  mutable std::mutex received_mutex_;
  std::string received_;
};

// Returns `name=value` for the environment, with `value` appended to the
// variable's current value (after a ':') when it has one; for sanitizer
// option lists.
std::string AppendedEnv(const std::string& name, const std::string& value);

// Waits until the process sleeps, which for muxferry means it blocks on a
// pipe; false if it does not within 30 s.
bool WaitUntilAsleep(pid_t pid);

// Makes a FIFO in `dir` and returns its path.
std::string MakeFifo(const TempDir& dir, const std::string& name);

// The writing end of a FIFO that the test feeds by hand. Opening waits for
// the reader; the end stays open, so the reader sees no end of input, until
// the object goes.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Writes all of `bytes`; blocks while the pipe is full.
  bool Write(const std::string& bytes) const;
  // Waits until the reader has taken every byte written.
  bool WaitUntilDrained() const;

 private:
  int fd_ = -1;
};

}  // namespace testing_support
