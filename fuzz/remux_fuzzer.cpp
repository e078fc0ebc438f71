// libFuzzer harness: each input goes through the remux the tool runs
// (remux::RemuxFile: open, probe, stream selection, output set-up, packet
// loop, trailer) into a Matroska, an MP4 and an MPEG-TS output in a private
// scratch directory (MPEG-TS: the writer's trial that tells which codecs it
// stores, on the input's codec parameters).
//
// The library's log and standard output are silenced, and the run's report
// and log lines go nowhere.
#include "remux/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Names for the input: some demuxers go by the extension as much as by the
// bytes (text art, pictures, subtitles), so a name that lies reaches them.
// The input's last byte picks one.
constexpr const char* kInputNames[] = {"input",     "input.mp4", "input.mkv", "input.ts",
                                       "input.avi", "input.flv", "input.mp3", "input.bin",
                                       "input.srt", "input.jpg", "input.txt", "input.wav"};

struct Scratch {
  std::string dir;
  std::vector<std::string> outputs;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(TheScratch().dir, ignored);
}

int OpenDevNull(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

// Returns the descriptor the next open would get: the lowest free one. A
// higher one after a run than before it means the run left one open.
int LowestFreeDescriptor() {
  const int fd = OpenDevNull(O_RDONLY);
  close(fd);
  return fd;
}

// Writes the whole input.
bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written <= 0) {
      close(fd);
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return close(fd) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  av_log_set_level(AV_LOG_QUIET);
  const int devNull = OpenDevNull(O_WRONLY);
  if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
    std::abort();
  }
  close(devNull);

  // Memory-backed when the machine has it: every run writes four files.
  std::string base = std::filesystem::is_directory("/dev/shm")
                         ? "/dev/shm"
                         : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/muxferry-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  Scratch& scratch = TheScratch();
  scratch.dir = pattern;
  scratch.outputs = {scratch.dir + "/out.mkv", scratch.dir + "/out.mp4", scratch.dir + "/out.ts"};
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& scratch = TheScratch();
  constexpr size_t kNames = sizeof kInputNames / sizeof kInputNames[0];
  const std::string input =
      scratch.dir + "/" + kInputNames[size == 0 ? 0 : data[size - 1] % kNames];
  if (!WriteInput(input, data, size)) {
    std::abort();  // the scratch directory is gone or full: nothing to learn
  }
  const int freeBefore = LowestFreeDescriptor();
  for (const std::string& output : scratch.outputs) {
    (void)remux::RemuxFile(input, output, remux::Callbacks{});
  }
  if (LowestFreeDescriptor() != freeBefore) {
    std::fputs("muxferry_fuzzer: a run left a file descriptor open\n", stderr);
    std::abort();
  }
  return 0;
}
