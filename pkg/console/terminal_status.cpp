#include "terminal_status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>

namespace console {

namespace {

// The status line changes at most this often; the clock is read once every
// so many packets (a read costs tens of nanoseconds, a packet's copy some
// microseconds).
constexpr auto kStatusInterval = std::chrono::milliseconds(250);
constexpr int kPacketsPerClockRead = 16;
// The widest line drawn, whatever the terminal's width.
constexpr size_t kStatusMaxWidth = 120;

// Columns of the status line now on the terminal, 0 when none is.
volatile std::sig_atomic_t gStatusWidth = 0;
// Set once drawing has stopped for good (StopStatusLine).
volatile std::sig_atomic_t gStopped = 0;

// "\r", then enough blanks for the widest status line.
constexpr auto kBlanks = [] {
  std::array<char, kStatusMaxWidth + 1> blanks{};
  blanks.fill(' ');
  blanks[0] = '\r';
  return blanks;
}();

// Blanks the status line's columns and returns to the start of its line.
// Only write(2), for StopStatusLine.
void BlankStatusLine() {
  const auto width = static_cast<size_t>(gStatusWidth);
  if (width == 0) {
    return;
  }
  gStatusWidth = 0;
  if (write(STDERR_FILENO, kBlanks.data(), width + 1) < 0 || write(STDERR_FILENO, "\r", 1) < 0) {
    return;  // nothing to be done about a terminal that went away
  }
}

}  // namespace

void StopStatusLine() {
  gStopped = 1;
  BlankStatusLine();
}

TerminalStatus::TerminalStatus() : pacer_(kStatusInterval, kPacketsPerClockRead) {}

bool TerminalStatus::Begin(std::optional<double> durationSeconds) {
  if (isatty(STDERR_FILENO) != 1) {
    return false;
  }
  on_ = true;
  duration_ = durationSeconds;
  reached_.reset();
  stdoutIsTerminal_ = isatty(STDOUT_FILENO) == 1;
  began_ = Clock::now();
  pacer_.Start(began_);
  return true;
}

bool TerminalStatus::Due() { return on_ && pacer_.CountPacket() && pacer_.Due(Clock::now()); }

void TerminalStatus::Update(std::optional<double> mediaSeconds, int64_t bytesWritten) {
  if (!on_) {
    return;
  }
  if (mediaSeconds) {
    reached_ = std::max(reached_.value_or(*mediaSeconds), *mediaSeconds);
  }
  const Progress progress{reached_, duration_, bytesWritten,
                          std::chrono::duration<double>(Clock::now() - began_).count()};
  const std::lock_guard<std::mutex> lock(mutex_);
  text_ = FormatStatus(progress, Width());
  Draw();
}

void TerminalStatus::Hide(bool toStderr) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (toStderr || stdoutIsTerminal_) {
    BlankStatusLine();
  }
}

void TerminalStatus::Show() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (gStatusWidth == 0) {
    Draw();
  }
}

void TerminalStatus::PrintAround(std::string_view text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  BlankStatusLine();
  std::fwrite(text.data(), 1, text.size(), stderr);
  libraryLineOpen_ = !text.ends_with('\n');
  Draw();
}

void TerminalStatus::End() {
  if (!on_) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  BlankStatusLine();
  on_ = false;
  text_.clear();
}

// Draws the current text, over what was drawn before, unless a line of the
// library's log is half written or a stop is under way.
void TerminalStatus::Draw() {
  if (!on_ || text_.empty() || libraryLineOpen_ || gStopped != 0) {
    return;
  }
  // One write, so that the old line and the new never show together.
  std::string line(kBlanks.data(), static_cast<size_t>(gStatusWidth) + 1);
  line += '\r';
  line += text_;
  gStatusWidth = 0;
  std::fwrite(line.data(), 1, line.size(), stderr);
  gStatusWidth = static_cast<std::sig_atomic_t>(text_.size());
}

// Leaves the terminal's last column alone: a line that reached it would
// wrap, and "\r" would then go back to the start of the wrapped part.
size_t TerminalStatus::Width() {
  winsize size{};
  const size_t columns =
      ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  return std::min(columns - 1, kStatusMaxWidth);
}

}  // namespace console
