// A preload library for fault tests: reads and writes of one named file fail
// with a chosen errno from a byte offset on, like a bad sector or a full
// disk; new files of a directory are refused; the process is killed at a
// chosen call. Everything else goes straight to the C library.
//
//   MUXFERRY_FAULT_PATH    the file, as /proc/self/fd shows it (absolute,
//                          without symbolic links); a final * stands for
//                          any end of the name (a file made with a random
//                          suffix), and | separates names that all count
//   MUXFERRY_FAULT_OFFSET  first byte that cannot be read or written
//   MUXFERRY_FAULT_ERRNO   the error, EIO (5) when unset
//   MUXFERRY_DENY_NEW_FILES a directory (ending in /) in which openat makes
//                          no new file, named or not (EACCES), as in a
//                          directory that is not writable (which root
//                          could still write)
//   MUXFERRY_NO_TMPFILE    when set, openat refuses O_TMPFILE (EOPNOTSUPP),
//                          as a file system without unnamed files does
//   MUXFERRY_KILL_AT       fsync, linkat or renameat: SIGKILL the process
//                          as it makes that call
//   MUXFERRY_REFUSE        renameat and unlinkat, or one of them (names
//                          separated by blanks): those calls fail with EPERM
//
// The offset is taken from the descriptor's position, so a seek past it
// fails as well and a read that straddles it returns the bytes before it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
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
bool Matches(std::string_view patterns, std::string_view path) {
  for (;;) {
    const size_t bar = patterns.find('|');
    std::string_view pattern = patterns.substr(0, bar);
    if (pattern.ends_with('*') ? path.starts_with(pattern.substr(0, pattern.size() - 1))
                               : path == pattern) {
      return true;
    }
    if (bar == std::string_view::npos) {
      return false;
    }
    patterns.remove_prefix(bar + 1);
  }
}

// Ends the process at once when MUXFERRY_KILL_AT names `call`.
void KillAt(std::string_view call) {
  const char* at = std::getenv("MUXFERRY_KILL_AT");
  if (at != nullptr && call == at) {
    raise(SIGKILL);
  }
}

// Returns true when MUXFERRY_REFUSE names `call`.
bool Refused(std::string_view call) {
  const char* refused = std::getenv("MUXFERRY_REFUSE");
  if (refused == nullptr) {
    return false;
  }
  const std::string_view list(refused);
  for (size_t at = 0; at <= list.size();) {
    const size_t blank = std::min(list.find(' ', at), list.size());
    if (list.substr(at, blank - at) == call) {
      errno = EPERM;
      return true;
    }
    at = blank + 1;
  }
  return false;
}

// Returns the path `name` names relative to `dir`, as /proc/self/fd shows
// the directory.
std::string PathAt(int dir, const char* name) {
  if (name[0] == '/' || dir == AT_FDCWD) {
    return name;
  }
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t length = readlink(proc.c_str(), link, sizeof link);
  return length < 0 ? std::string(name)
                    : std::string(link, static_cast<size_t>(length)) + "/" + name;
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

int openat(int dir, const char* name, int flags, ...) {
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    const int savedErrno = errno;
    const char* denied = std::getenv("MUXFERRY_DENY_NEW_FILES");
    if (denied != nullptr && (PathAt(dir, name) + "/").starts_with(denied)) {
      errno = EACCES;
      return -1;
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("MUXFERRY_NO_TMPFILE") != nullptr) {
      errno = EOPNOTSUPP;
      return -1;
    }
    errno = savedErrno;
  }
  return next(dir, name, flags, mode);
}

int openat64(int dir, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openat(dir, name, flags, mode);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  KillAt("fsync");
  return next(fd);
}

int linkat(int from, const char* fromName, int to, const char* toName, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  KillAt("linkat");
  return next(from, fromName, to, toName, flags);
}

int renameat(int from, const char* fromName, int to, const char* toName) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  KillAt("renameat");
  return Refused("renameat") ? -1 : next(from, fromName, to, toName);
}

int unlinkat(int dir, const char* name, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  return Refused("unlinkat") ? -1 : next(dir, name, flags);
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
