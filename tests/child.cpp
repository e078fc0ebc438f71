/*
 * Starts a program with fork and exec, captures its output in files or from a pseudo-terminal, and
 * waits on it by polling against steady-clock deadlines. The constructor prepares everything
 * before the fork; with a terminal, a reader thread then gathers its output into a string guarded
 * by a mutex. The waiting methods look at that string or at the output file while the child runs.
 * Wait reaps the child, joins the reader and collects the results, so it comes last. Free
 * functions and a FIFO writer let a test tell when a process blocks and feed it by hand.
 */
#include "child.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
// Limit for the waits that take no timeout from their caller.
constexpr auto kPatience = std::chrono::seconds(30);

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             std::optional<Terminal> terminal) {
  // Paths, environment and argument arrays are built before the fork, so the child's branch needs
  // no allocation of its own. Another thread could hold the allocator's lock at the fork, and in
  // the child nobody would release it.
  const std::string outPath = capture_.Path("out");
  const std::string errPath = capture_.Path("err");
  std::vector<std::string> environment;
  for (char** var = environ; *var != nullptr; ++var) {
    environment.emplace_back(*var);
  }
  for (const std::string& added : env) {
    // The name keeps its '=', so "FOO=1" replaces "FOO=old" but leaves "FOOBAR=x" alone. Entries
    // must have the NAME=value form.
    const std::string name = added.substr(0, added.find('=') + 1);
    std::erase_if(environment, [&](const std::string& var) { return var.rfind(name, 0) == 0; });
    environment.push_back(added);
  }
  // These pointers lead into argv and environment, so neither may change from here to the exec.
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& var : environment) {
    envp.push_back(const_cast<char*>(var.c_str()));
  }
  envp.push_back(nullptr);

  int slave = -1;
  if (terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = terminal->columns;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    // A copy of the master side in the started program would keep the terminal from hanging up
    // when this process closes its own.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = terminal && terminal->standardOutput
                        ? slave
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = terminal ? slave : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A session of its own, with the terminal as its controlling one, as a
    // shell would start it.
    if (terminal && (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0)) {
      // Setup failures end with 126 and a failed exec with 127, as in a shell, and Wait reports
      // them as the status. _exit skips the exit handlers and buffered output copied from the test
      // process.
      _exit(126);
    }
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (terminal) {
    // While this copy stays open, the master side gets no EIO after the child ends, and joining
    // the reader would hang.
    close(slave);
    // Drains the terminal all along: a full one would block the child.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
          // Locked only for the append: holding the lock over the blocking read would stall
          // TerminalOutput.
          const std::lock_guard<std::mutex> lock(received_mutex_);
          received_.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          return;  // EIO: every descriptor of the child's side is closed
        }
      }
    });
  }
}

Child::~Child() {
  // Wait leaves pid_ at -1, and kill with -1 would signal every process this one may reach.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  StopReading();
}

// Joins before closing, as the reader uses master_ without a lock and could otherwise read from a
// reused descriptor number. A second call, from the destructor after Wait, does nothing.
void Child::StopReading() {
  if (reader_.joinable()) {
    reader_.join();
  }
  if (master_ >= 0) {
    close(master_);
    master_ = -1;
  }
}

std::string Child::TerminalOutput() const {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  return received_;
}

bool Child::Ended() const {
  // waitid with WNOWAIT leaves an ended child to Wait.
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 while the child runs, leaving si_pid at 0; only a matching
  // pid means it ended.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void Child::Signal(int sig) const {
  if (pid_ > 0) {
    kill(pid_, sig);
  }
}

bool Child::WaitForOutput(const std::string& text, int timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(capture_.Path("out")).find(text) != std::string::npos) {
      return true;
    }
    if (Ended()) {
      // Reads once more, since the child may have written the text between the first look and its
      // end.
      return ReadFile(capture_.Path("out")).find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

bool Child::WaitForTerminal(const std::string& text, int timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (TerminalOutput().find(text) != std::string::npos) {
      return true;
    }
    if (Ended()) {
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return TerminalOutput().find(text) != std::string::npos;
}

RunResult Child::Wait(int timeoutSeconds) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int wstatus = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &wstatus, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  // Still 0 means the deadline passed with the child running. Otherwise exit code 3 gives 3, and
  // death by SIGTERM (15) gives 143.
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &wstatus, 0);
    result.status = 124;
  } else if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  pid_ = -1;
  StopReading();
  result.out = ReadFile(capture_.Path("out"));
  result.err = ReadFile(capture_.Path("err"));
  // Needs no lock: StopReading has joined the only thread that writes it.
  result.terminal = received_;
  return result;
}

std::string AppendedEnv(const std::string& name, const std::string& value) {
  const char* current = std::getenv(name.c_str());
  // An empty variable counts as unset, which avoids a leading ':'. With "a=1" current, adding
  // "b=2" to VAR gives "VAR=a=1:b=2".
  if (current == nullptr || *current == '\0') {
    return name + "=" + value;
  }
  return name + "=" + current + ":" + value;
}

namespace {

// Returns the scheduler state of a process ('R', 'S', ...), or 0 once gone.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or ')', so the search starts
  // from the end: in "42 (a) b) S 1" the state is two characters after the last ')'.
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

}  // namespace

bool WaitUntilAsleep(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ProcessState(pid) == 'S') {
      return true;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

std::string MakeFifo(const TempDir& dir, const std::string& name) {
  const std::string path = dir.Path(name);
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

FifoWriter::FifoWriter(const std::string& path) {
  // A reader that goes early fails the writes rather than the test.
  std::signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Without a reader, a non-blocking open fails with ENXIO.
  while ((fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  if (fd_ >= 0) {
    // Back to blocking mode, so that Write waits on a full pipe instead of failing with EAGAIN. If
    // the open failed, fd_ is negative and IsOpen tells the test.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
}

FifoWriter::~FifoWriter() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool FifoWriter::Write(const std::string& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes; the loop goes on from there.
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FifoWriter::WaitUntilDrained() const {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int queued = 0;
  // FIONREAD counts the bytes still in the pipe. Zero means the reader has fetched them, not that
  // it has finished with them.
  while (ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  return queued == 0;
}

}  // namespace testing_support
