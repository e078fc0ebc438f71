// The status line of a copy on a terminal: drawn at the foot of standard
// error while the copy runs, taken away before any other line reaches the
// terminal and drawn again after, and gone when the copy ends, so that the
// terminal holds the same lines as a file would. Knows no media library.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "status_line.h"

namespace console {

// Blanks the status line, if one is drawn, and stops all drawing for the
// rest of the process. Only write(2): a signal handler may call it, so that
// a second signal, which ends the process where it stands, leaves no
// status behind.
void StopStatusLine();

class TerminalStatus {
 public:
  using Clock = std::chrono::steady_clock;

  TerminalStatus();

  // Turns the line on for a copy of an input that lasts `durationSeconds`,
  // when standard error is a terminal; returns whether it is on. While it is
  // off every call below does nothing.
  bool Begin(std::optional<double> durationSeconds);
  // Counts a packet copied; returns true now and then, when the line is due
  // to be drawn again (Update).
  [[nodiscard]] bool Due();
  // Draws the line for the media time reached and the bytes written.
  void Update(std::optional<double> mediaSeconds, int64_t bytesWritten);
  // Takes the line off the terminal before a line is written to standard
  // error (`toStderr`) or standard output; lines of a standard output that
  // is no terminal never meet it.
  void Hide(bool toStderr);
  // Draws the line again after such a line, if it went.
  void Show();
  // Writes `text` to standard error where the line stands, and draws the
  // line again once the text ends a line (the library's log, which may come
  // in pieces and from other threads).
  void PrintAround(std::string_view text);
  // Takes the line away for good.
  void End();

  [[nodiscard]] bool On() const { return on_; }

 private:
  void Draw();
  static size_t Width();

  bool on_ = false;
  std::optional<double> duration_;
  std::optional<double> reached_;
  bool stdoutIsTerminal_ = false;
  Clock::time_point began_;
  RedrawPacer pacer_;
  // Guards what follows, and the terminal, against the library logging
  // from a thread of its own.
  std::mutex mutex_;
  std::string text_;  // the line as last formatted
  bool libraryLineOpen_ = false;
};

}  // namespace console
