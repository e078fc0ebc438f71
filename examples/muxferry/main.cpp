// muxferry: copies an input's video streams and its first audio stream into
// a new container chosen from the output name, without re-encoding.
//
//   muxferry <input> <output>
//
// Report and progress lines go to standard output; dated log lines and the
// library's descriptions of the input and output go to standard error. Exit
// status 0 after a complete run, 1 on a usage error or any failure.
//
// SIGINT or SIGTERM stops the copy and the run fails: a file that was at
// the output's name stays as it was, and a new output is finished so that
// what was copied plays. A second signal ends the process at once.
//
// When standard error is a terminal, a status line at its foot shows how far
// the copy has come while it runs (console::TerminalStatus).
//
// The remux itself is remux::Run; this file holds the arguments, the
// signals, the terminal and the printing.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "console/terminal_status.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/log.h"
#include "remux/run.h"

#ifdef MUXFERRY_WITH_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

// The first SIGINT or SIGTERM; 0 while none arrived. The copy loop asks
// for it between packets, and the library while a read blocks.
volatile std::sig_atomic_t gStopSignal = 0;

console::TerminalStatus gStatus;

// Where report and progress lines go: standard output, unless the media
// goes there (ReportStream).
std::FILE* gReport = stdout;

// Keeps the status line off the terminal while a line goes to `stream`.
class StatusHidden {
 public:
  explicit StatusHidden(std::FILE* stream) { gStatus.Hide(stream == stderr); }
  ~StatusHidden() { gStatus.Show(); }
  StatusHidden(const StatusHidden&) = delete;
  StatusHidden& operator=(const StatusHidden&) = delete;
};

// Writes "YYYY/MM/DD HH:MM:SS message" in local time to standard error,
// adding the newline when the message lacks one. Standard output is flushed
// first so that lines already reported come before the log line.
void LogLine(std::string_view message) {
  const StatusHidden hidden(stderr);
  std::fflush(stdout);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, stampLength);
  line.append(message);
  if (line.back() != '\n') {
    line.push_back('\n');
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Prints report text.
void PrintReport(std::string_view text) {
  const StatusHidden hidden(gReport);
  std::fwrite(text.data(), 1, text.size(), gReport);
}

// Prints a progress line, shown as it happens also when the report goes to
// a file or a pipe.
void PrintProgress(long long counted) {
  const StatusHidden hidden(gReport);
  std::fprintf(gReport, "Processed %lld packets...\n", counted);
  std::fflush(gReport);
}

// Returns true when the output is written to this process's standard
// output: the library's pipe: protocol on descriptor 1, which is also what
// it writes to when the name after "pipe:" is not a number alone ("pipe:",
// "pipe:1", "pipe:1.ts", "pipe:.mkv"), or a path that leads to the file
// standard output is (/dev/stdout, or the very file it is redirected to).
bool WritesToStandardOutput(const std::string& outputURL) {
  constexpr std::string_view kPipe = "pipe:";
  if (outputURL.starts_with(kPipe)) {
    const char* number = outputURL.c_str() + kPipe.size();
    char* end = nullptr;
    const long fd = std::strtol(number, &end, 10);
    return end == number || *end != '\0' || fd == STDOUT_FILENO;
  }
  struct stat output {};
  struct stat standardOutput {};
  return stat(outputURL.c_str(), &output) == 0 && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
         output.st_dev == standardOutput.st_dev && output.st_ino == standardOutput.st_ino;
}

// Returns the input name the library is to open: "-" is standard input, as
// for other media tools.
std::string InputName(const std::string& inputURL) { return inputURL == "-" ? "pipe:0" : inputURL; }

// Prints a message of the library's log where the library would have, with
// the status line out of its way until the message ends a line.
void PrintLibraryLog(void* /*opaque*/, int /*level*/, std::string_view text) {
  gStatus.PrintAround(text);
}

// Gives the allocator's free pages back to the system. Opening the input
// decoded a frame or more to learn its streams; mimalloc keeps the pages
// that freed for reuse, and the copy's packets, of other sizes, would mostly
// take fresh ones beside them (on 1080p input, 6 MiB more peak memory).
void ReleaseFreedMemory() {
#ifdef MUXFERRY_WITH_MIMALLOC
  mi_collect(true);
#endif
}

// The largest block the libraries may allocate: half their own bound. A
// header can make a demuxer grow one array to it, as a Matroska file of two
// bytes a track does with a million tracks; real media needs far less in
// one block (an 8K frame of 16-bit RGBA takes 265 MB, the index of a day of
// 60 fps video 125 MB).
constexpr size_t kLargestBlock = size_t{1} << 30;

// Runs one remux and returns the exit status. When the media goes to
// standard output, the report goes to standard error, so that neither is
// mixed into the other.
int Remux(const std::string& inputURL, const std::string& outputURL) {
  if (WritesToStandardOutput(outputURL)) {
    gReport = stderr;
  }
  remux::Run run(remux::Callbacks{
      .report = PrintReport,
      .log = LogLine,
      .stopRequested = [] { return gStopSignal != 0; },
      .progress = PrintProgress,
  });
  if (!run.Open(InputName(inputURL)) || !run.SetUpOutput(outputURL)) {
    return 1;
  }
  ReleaseFreedMemory();
  // While the status line is on, the library's log goes through it, so that
  // its lines, like the tool's own, take the line away before they print.
  if (gStatus.Begin(run.DurationSeconds())) {
    ffmpeg::SetLogCallback(PrintLibraryLog, nullptr);
    run.Copy([&run] {
      if (gStatus.Due()) {
        gStatus.Update(run.MediaSeconds(), run.BytesWritten());
      }
    });
    ffmpeg::SetLogCallback(nullptr, nullptr);
    gStatus.End();
  } else {
    run.Copy();
  }
  return run.Finish() ? 0 : 1;
}

// Records the first stop, takes the status line away and restores the
// default actions, so that a second SIGINT or SIGTERM ends the process at
// once.
void OnStopSignal(int sig) {
  gStopSignal = sig;
  console::StopStatusLine();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

void InstallSignalHandlers() {
  // An output pipe whose reader went away is a failed write like a full
  // disk, reported as such, rather than a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Both stay blocked while the handler runs, so that a second signal meets
  // the default action. No SA_RESTART: a read blocked on a pipe returns
  // EINTR, and the library then asks whether to stop.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly two arguments: a third (two inputs and an output, or a glob
  // that matched three files) would otherwise make the second file the
  // output and overwrite it.
  if (argc != 3) {
    std::fputs("Usage: muxferry <input> <output>\nExample: muxferry input.mp4 output.flv\n",
               stdout);
    return 1;
  }
  InstallSignalHandlers();
  ffmpeg::LimitAllocations(kLargestBlock);
  return Remux(argv[1], argv[2]);
}
