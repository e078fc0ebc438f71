// A preload library for fault tests: reads and writes of one named file fail
// with a chosen errno from a byte offset on, like a bad sector or a full
// disk. Everything else goes straight to the C library.
//
//   MUXFERRY_FAULT_PATH    the file, as /proc/self/fd shows it (absolute,
//                          without symbolic links); a final * stands for
//                          any end of the name (a file made with a random
//                          suffix)
//   MUXFERRY_FAULT_OFFSET  first byte that cannot be read or written
//   MUXFERRY_FAULT_ERRNO   the error, EIO (5) when unset
//   MUXFERRY_DENY_NEW_FILES a directory (ending in /) in which mkostemp
//                          fails with EACCES, as in a directory that is
//                          not writable (which root could still write)
//
// The offset is taken from the descriptor's position, so a seek past it
// fails as well and a read that straddles it returns the bytes before it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Fault {
  std::string path;
  off_t offset = -1;
  int error = EIO;
};

const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    if (const char* path = std::getenv("MUXFERRY_FAULT_PATH")) {
      f.path = path;
    }
    if (const char* offset = std::getenv("MUXFERRY_FAULT_OFFSET")) {
      f.offset = static_cast<off_t>(std::strtoll(offset, nullptr, 10));
    }
    if (const char* error = std::getenv("MUXFERRY_FAULT_ERRNO")) {
      f.error = static_cast<int>(std::strtol(error, nullptr, 10));
    }
    return f;
  }();
  return fault;
}

// Returns the C library's definition of `name`, the next one after ours.
template <typename Function>
Function Next(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

// Returns true when `path` is the file `pattern` names.
bool Matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('*')) {
    pattern.remove_suffix(1);
    return path.starts_with(pattern);
  }
  return path == pattern;
}

// Returns how many of `count` bytes at the descriptor's position may be
// transferred: all of them for other files, fewer up to the fault, and -1
// with errno set at or past it.
ssize_t Allowed(int fd, size_t count) {
  const Fault& fault = TheFault();
  if (fault.path.empty() || fault.offset < 0) {
    return static_cast<ssize_t>(count);
  }
  const int savedErrno = errno;
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(proc.c_str(), link, sizeof link);
  if (length < 0 || !Matches(fault.path, std::string_view(link, static_cast<size_t>(length)))) {
    errno = savedErrno;
    return static_cast<ssize_t>(count);
  }
  const off_t position = lseek(fd, 0, SEEK_CUR);
  errno = savedErrno;
  if (position < 0) {
    return static_cast<ssize_t>(count);  // a pipe: no position to judge by
  }
  if (position >= fault.offset) {
    errno = fault.error;
    return -1;
  }
  const auto before = static_cast<size_t>(fault.offset - position);
  return static_cast<ssize_t>(count < before ? count : before);
}

}  // namespace

extern "C" {

int mkostemp(char* name, int flags) {
  static const auto next = Next<int (*)(char*, int)>("mkostemp");
  const char* denied = std::getenv("MUXFERRY_DENY_NEW_FILES");
  if (denied != nullptr && std::string_view(name).starts_with(denied)) {
    errno = EACCES;
    return -1;
  }
  return next(name, flags);
}

ssize_t read(int fd, void* buf, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t allowed = Allowed(fd, count);
  return allowed < 0 ? -1 : next(fd, buf, static_cast<size_t>(allowed));
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t /*buflen*/) {
  return read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t allowed = Allowed(fd, count);
  return allowed < 0 ? -1 : next(fd, buf, static_cast<size_t>(allowed));
}

}  // extern "C"
