// The output's I/O. A local file is written into a new file of its
// directory and put in its place (renamed over it) only once it is
// finished, so that no failure destroys an existing file and two runs
// writing one name leave one run's whole file, never a mix of both. The new
// file has no name while it is written, where the file system allows it, so
// that a run killed at any point leaves nothing behind; a file it replaces
// hands on its owner, group, ACLs and extended attributes, and the new file
// is synced before it takes the name.
//
// A file is written in place instead where that rename would change more
// than the content: a symbolic link at the name (the kernel follows it, with
// its protections), a file whose owner or attributes the process may not
// give a new file, a name that no rename may replace (a bind-mounted file,
// another's file in a sticky directory), or a directory that takes no new
// file. A file written in place receives nothing until the header has been
// written, so that a header the writer refuses destroys no existing file and
// leaves no new one behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/internal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace ffmpeg::internal {

namespace {

// The block a file is written in: what the library's own file I/O buffers
// for a regular file. The 32 KiB that the library gives an I/O of ours by
// default made eight write calls where this makes one.
constexpr int kBufferSize = 256 * 1024;

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = fd;
  }
  // Closes now and returns close's errno, 0 when it succeeded.
  int Close() {
    const int fd = Release();
    return fd >= 0 && close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_ = -1;
};

// A local file output of ours, from OpenOutputIO until CloseOutputIO.
struct FileOutput {
  enum class Kind {
    Beside,   // a new file, put in its place by ReplaceOutputIO
    InPlace,  // the file at the name (or behind its link), truncated once the header is written
  };
  Kind kind = Kind::Beside;
  Fd fd;
  bool headerWritten = false;  // packets may be written

  // Beside.
  Fd dir;                      // the directory, opened once: every step happens in it
  bool dirSyncs = false;       // `dir` is opened for reading, so it can be synced
  std::string dirPath;         // as given, to see at the end that it still leads there
  std::string name;            // the name the file is to take
  std::string temp;            // the name the file has in `dir`; empty while it has none
  bool replaces = false;       // a file is at `name`
  std::optional<mode_t> mode;  // the permission bits it is to have; none: those it was made with
  std::string leftAt;          // a finished file that could be neither placed nor removed

  // InPlace.
  std::string path;      // the file, for removal
  bool created = false;  // made by OpenOutputIO
  bool holding = false;  // what is written waits in `bytes`
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

// The library's write callbacks take a const buffer from libavformat 61 on.
#if LIBAVFORMAT_VERSION_MAJOR < 61
using WriteBuffer = uint8_t*;
#else
using WriteBuffer = const uint8_t*;
#endif

// Writes all of `data` at the descriptor's position; 0 or errno.
int WriteAll(int fd, const uint8_t* data, size_t left) {
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return 0;
}

int HeldWrite(FileOutput& out, const uint8_t* buf, int size) {
  const size_t end = out.pos + static_cast<size_t>(size);
  // Exceptions stop here: the library sees an allocation failure.
  try {
    if (out.bytes.size() < end) {
      out.bytes.resize(end);
    }
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  std::memcpy(out.bytes.data() + out.pos, buf, static_cast<size_t>(size));
  out.pos = end;
  return size;
}

int64_t HeldSeek(FileOutput& out, int64_t offset, int whence) {
  const auto size = static_cast<int64_t>(out.bytes.size());
  int64_t target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = static_cast<int64_t>(out.pos) + offset;
      break;
    case SEEK_END:
      target = size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) {
    return AVERROR(EINVAL);
  }
  out.pos = static_cast<size_t>(target);
  return target;
}

int FileWrite(void* opaque, WriteBuffer buf, int size) {
  auto& out = *static_cast<FileOutput*>(opaque);
  if (out.holding) {
    return HeldWrite(out, buf, size);
  }
  const int err = WriteAll(out.fd.Get(), buf, static_cast<size_t>(size));
  return err != 0 ? AVERROR(err) : size;
}

int64_t FileSeek(void* opaque, int64_t offset, int whence) {
  auto& out = *static_cast<FileOutput*>(opaque);
  if (out.holding) {
    return HeldSeek(out, offset, whence);
  }
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat info {};
    return fstat(out.fd.Get(), &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t position = lseek(out.fd.Get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

// Returns the file a file: URL or plain path names, none for other
// protocols.
std::optional<std::string> LocalPath(const char* url) {
  const char* protocol = avio_find_protocol_name(url);
  if (protocol == nullptr || std::string_view(protocol) != "file") {
    return std::nullopt;
  }
  std::string_view path(url);
  if (path.starts_with("file:")) {
    path.remove_prefix(5);
  }
  return std::string(path);
}

// What is at an output's name, judged without following a link there.
enum class Target {
  Absent,   // nothing: a new file beside it takes the name
  Regular,  // a file: replaced by a new one, or written in place
  Link,     // a link to a regular file: written in place through it
  AsIs,     // anything else, opened by the library as it is
};

Target TargetOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // A missing directory and the like fail in the library's own open.
    return errno == ENOENT ? Target::Absent : Target::AsIs;
  }
  if (S_ISREG(info.st_mode)) {
    return Target::Regular;
  }
  if (!S_ISLNK(info.st_mode)) {
    return Target::AsIs;
  }
  // Standard output and other descriptors (/dev/stdout, /proc/self/fd/N)
  // are the files already open: written as they are, from the start. The
  // link is read only to tell that; the open follows it in the kernel.
  char target[6] = {};
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  const std::string_view lead(target, length > 0 ? static_cast<size_t>(length) : 0);
  if (lead.starts_with("/dev/") || lead.starts_with("/proc/")) {
    return Target::AsIs;
  }
  // A dangling link, or one to a device or a pipe, has no content to keep.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? Target::Link : Target::AsIs;
}

// Returns true when a rename in `dir` can replace `name`, the file `old`:
// not a mount point (a bind-mounted file: EBUSY), not immutable or append
// only; in a sticky directory, a file of the process's own (another's
// would need the directory's owner, or privileges). Someone else's file in
// /tmp is written in place, even where privileges would let a rename
// through: the open is then the kernel's to allow or refuse
// (fs.protected_regular), as for any program that writes a name there.
bool RenameCanReplace(int dir, const std::string& name, const struct stat& old) {
  struct statx file {};
  if (statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &file) == 0) {
    constexpr uint64_t kRefused = STATX_ATTR_MOUNT_ROOT | STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((file.stx_attributes & file.stx_attributes_mask & kRefused) != 0) {
      return false;
    }
    struct statx here {};
    if ((file.stx_mask & STATX_MNT_ID) != 0 &&
        statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &here) == 0 &&
        (here.stx_mask & STATX_MNT_ID) != 0 && here.stx_mnt_id != file.stx_mnt_id) {
      return false;
    }
  }
  struct stat info {};
  if (fstat(dir, &info) != 0) {
    return false;
  }
  return (info.st_mode & S_ISVTX) == 0 || old.st_uid == geteuid();
}

// Returns the names of a file's extended attributes, none where the file
// system has none (ENOTSUP); false when they cannot be read.
bool AttributeNames(const std::string& path, int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (;;) {
    const ssize_t size =
        fd >= 0 ? flistxattr(fd, nullptr, 0) : llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      return errno == ENOTSUP;
    }
    list.resize(static_cast<size_t>(size));
    const ssize_t got = fd >= 0 ? flistxattr(fd, list.data(), list.size())
                                : llistxattr(path.c_str(), list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    names.emplace_back(list, at, (end == std::string::npos ? list.size() : end) - at);
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return true;
}

// Returns one attribute's value; none when it cannot be read.
std::optional<std::string> AttributeValue(const std::string& path, int fd,
                                          const std::string& name) {
  std::string value;
  for (;;) {
    const ssize_t size = fd >= 0 ? fgetxattr(fd, name.c_str(), nullptr, 0)
                                 : lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) {
      return std::nullopt;
    }
    value.resize(static_cast<size_t>(size));
    const ssize_t got = fd >= 0 ? fgetxattr(fd, name.c_str(), value.data(), value.size())
                                : lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) {
      return std::nullopt;
    }
  }
}

// Attributes that belong to the bytes, not to the file: file capabilities
// (which, like set-ID bits, would give an output's bytes privileges) and
// integrity measurements of the old content. The kernel drops the first on
// a write; none of them goes to a new file.
bool BelongsToTheContent(std::string_view name) {
  return name == "security.capability" || name == "security.ima" || name == "security.evm";
}

// Gives `fd` the extended attributes of the file at `path` (its ACL is one,
// system.posix_acl_access), and takes from it those the old file lacks,
// such as an ACL inherited from the directory; security labels that the
// system gave the new file stay. False when any of it is refused.
bool CopyAttributes(const std::string& path, int fd) {
  std::vector<std::string> old;
  std::vector<std::string> fresh;
  if (!AttributeNames(path, -1, old) || !AttributeNames("", fd, fresh)) {
    return false;
  }
  for (const std::string& name : old) {
    if (BelongsToTheContent(name)) {
      continue;
    }
    const std::optional<std::string> value = AttributeValue(path, -1, name);
    if (!value) {
      return false;
    }
    if (AttributeValue("", fd, name) == value) {
      continue;
    }
    if (fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) {
      return false;
    }
  }
  for (const std::string& name : fresh) {
    const bool kept = std::find(old.begin(), old.end(), name) != old.end();
    if (!kept && !name.starts_with("security.") && fremovexattr(fd, name.c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// The prefix of the names a run gives its file in the directory of `name`:
// ".NAME.muxferry-", followed by the process id, "-" and random letters.
std::string TempPrefix(const std::string& name) { return "." + name + ".muxferry-"; }

// Returns a new name for a file beside `name`, carrying this process's id.
std::string TempName(const std::string& name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // A name taken already only costs another try.
    for (unsigned char& c : random) {
      c = static_cast<unsigned char>(std::rand());
    }
  }
  std::string temp = TempPrefix(name) + std::to_string(getpid()) + "-";
  for (const unsigned char c : random) {
    temp.push_back(kLetters[c % (sizeof kLetters - 1)]);
  }
  return temp;
}

// Removes what runs to `name` that died left in `dir`: files whose process
// is gone and whose lock (each run holds one on its file) nobody holds.
// Files of other users that this process cannot open stay unless their
// process is gone.
void RemoveStale(int dir, const std::string& name) {
  const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) {
    return;
  }
  DIR* entries = fdopendir(listed);
  if (entries == nullptr) {
    close(listed);
    return;
  }
  const std::string prefix = TempPrefix(name);
  while (const dirent* entry = readdir(entries)) {
    const std::string_view file(entry->d_name);
    if (!file.starts_with(prefix)) {
      continue;
    }
    const std::string_view rest = file.substr(prefix.size());
    const size_t dash = rest.find('-');
    pid_t pid = 0;
    for (const char c : rest.substr(0, dash)) {
      pid = c >= '0' && c <= '9' && pid < 100000000 ? pid * 10 + (c - '0') : -1;
      if (pid < 0) {
        break;
      }
    }
    if (dash == std::string_view::npos || pid <= 0 || pid == getpid() || kill(pid, 0) == 0 ||
        errno != ESRCH) {
      continue;
    }
    const Fd stale(openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (stale) {
      // Held by a live run of another machine or pid namespace.
      struct stat opened {};
      struct stat named {};
      if (flock(stale.Get(), LOCK_EX | LOCK_NB) != 0 || fstat(stale.Get(), &opened) != 0 ||
          fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          opened.st_ino != named.st_ino || opened.st_dev != named.st_dev ||
          !S_ISREG(opened.st_mode)) {
        continue;
      }
    } else if (errno != EACCES) {
      continue;
    }
    unlinkat(dir, entry->d_name, 0);
  }
  closedir(entries);
}

// Makes the file an output is written into, in `out.dir`: one without a
// name where the file system allows it, else one named after `out.name`.
// Returns 0 or errno.
int MakeFile(FileOutput& out) {
  // A file that replaces another is private until it takes its bits.
  const mode_t mode = out.replaces ? 0600 : 0666;
  out.fd.Reset(openat(out.dir.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!out.fd) {
    // File systems without unnamed files refuse the flag in various ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return errno;
    }
    for (int tries = 0; tries < 100 && !out.fd; ++tries) {
      out.temp = TempName(out.name);
      out.fd.Reset(openat(out.dir.Get(), out.temp.c_str(),
                          O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!out.fd && errno != EEXIST) {
        break;
      }
    }
    if (!out.fd) {
      const int err = errno;
      out.temp.clear();
      return err;
    }
  }
  // Tells later runs that this file is not stale (RemoveStale).
  (void)flock(out.fd.Get(), LOCK_EX | LOCK_NB);
  return 0;
}

// Forgets the file being written beside the name: a named one is removed.
void DropFile(FileOutput& out) {
  out.fd.Reset();
  if (!out.temp.empty()) {
    unlinkat(out.dir.Get(), out.temp.c_str(), 0);
    out.temp.clear();
  }
}

// Gives the new file what the file it replaces has: owner and group,
// extended attributes, and the permission bits without set-user-ID,
// set-group-ID or sticky bit (so no output's bytes are made a program
// that runs as another). False when any of it is refused.
bool TakeOver(FileOutput& out, const std::string& path, const struct stat& old) {
  struct stat fresh {};
  if (fstat(out.fd.Get(), &fresh) != 0) {
    return false;
  }
  if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
      fchown(out.fd.Get(), old.st_uid, old.st_gid) != 0) {
    return false;
  }
  if (!CopyAttributes(path, out.fd.Get())) {
    return false;
  }
  // The file the attributes were read from must still be the one judged.
  struct stat again {};
  if (lstat(path.c_str(), &again) != 0 || again.st_ino != old.st_ino ||
      again.st_dev != old.st_dev) {
    return false;
  }
  out.mode = static_cast<mode_t>(old.st_mode & 0777);
  return true;
}

// Where OpenBeside decides for writing in place.
constexpr int kInPlace = 1;

// Allocates `out`'s I/O and hands both to `ctx`; on failure `out` stays
// the caller's. Returns the library's status.
int Attach(AVFormatContext* ctx, std::unique_ptr<FileOutput>& out, bool seekable) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, kBufferSize, 1, out.get(), nullptr, FileWrite, FileSeek)
             : nullptr;
  if (!pb) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  // Writers lay out a seekable file differently (Matroska leaves room for
  // its index, MP4 patches sizes): they must see what the file will be.
  pb->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  // Writers that mark where a reader could start (Matroska, after each
  // cluster) flush then only with a block's worth buffered, as the
  // library's file I/O does; without it, a write call per cluster.
  pb->min_packet_size = kBufferSize;
  ctx->pb = pb;
  ctx->opaque = out.release();
  // A file has no reader waiting for each packet: the buffer goes out when
  // full, not after every packet (the library's default flushes after each
  // one that a writer puts straight into the I/O, as FLV and MPEG-TS do: a
  // write call per packet).
  ctx->flush_packets = 0;
  return 0;
}

// Opens a new file beside `path` for `ctx` to write; `old` is the file at
// `path`, null when there is none. Returns the library's status, or
// kInPlace where the file is to be written in place.
int OpenBeside(AVFormatContext* ctx, const std::string& path, const struct stat* old) {
  auto out = std::make_unique<FileOutput>();
  const size_t slash = path.rfind('/');
  out->dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  out->name = slash == std::string::npos ? path : path.substr(slash + 1);
  out->replaces = old != nullptr;
  out->dir.Reset(open(out->dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  out->dirSyncs = static_cast<bool>(out->dir);
  if (!out->dir) {
    // A directory that may be searched but not listed.
    out->dir.Reset(open(out->dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!out->dir) {
    return errno == EACCES ? kInPlace : AVERROR(errno);
  }
  if (old != nullptr && !RenameCanReplace(out->dir.Get(), out->name, *old)) {
    return kInPlace;
  }
  if (out->dirSyncs) {
    RemoveStale(out->dir.Get(), out->name);
  }
  if (const int err = MakeFile(*out); err != 0) {
    // A directory that takes no new file (read-only, or another's) may
    // still hold a file that can be written in place.
    return err == EACCES || err == EPERM || err == EROFS ? kInPlace : AVERROR(err);
  }
  if (old != nullptr && !TakeOver(*out, path, *old)) {
    DropFile(*out);
    return kInPlace;
  }
  if (const int ret = Attach(ctx, out, true); ret < 0) {
    DropFile(*out);
    return ret;
  }
  return 0;
}

// Opens the file at `path` (through a link there, followed by the kernel)
// to be written in place; `absent` when nothing was there. Returns the
// library's status.
int OpenInPlace(AVFormatContext* ctx, const std::string& path, bool absent) {
  auto out = std::make_unique<FileOutput>();
  out->kind = FileOutput::Kind::InPlace;
  out->path = path;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
  out->fd.Reset(open(path.c_str(), absent ? kFlags | O_EXCL : kFlags, 0666));
  out->created = static_cast<bool>(out->fd) && absent;
  if (!out->fd && absent && errno == EEXIST) {
    out->fd.Reset(open(path.c_str(), kFlags, 0666));
  }
  if (!out->fd) {
    return AVERROR(errno);
  }
  struct stat info {};
  if (fstat(out->fd.Get(), &info) != 0) {
    return AVERROR(errno);
  }
  // Opened without truncation, to learn that it can be written: it keeps
  // what it holds until the header is written.
  out->holding = S_ISREG(info.st_mode);
  if (const int ret = Attach(ctx, out, S_ISREG(info.st_mode)); ret < 0) {
    if (out->created) {
      unlink(path.c_str());
    }
    return ret;
  }
  return 0;
}

// Frees an I/O made with avio_alloc_context and its buffer.
void FreeCustomIO(AVIOContext** pb) {
  if (*pb) {
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
  }
}

// Drops an output of ours: what was written beside a name that it has not
// replaced; the file written in place, which is removed when it was created
// for this output and never received the header. Returns the library's
// status of the close.
int Discard(AVFormatContext* ctx) {
  const std::unique_ptr<FileOutput> out(static_cast<FileOutput*>(ctx->opaque));
  ctx->opaque = nullptr;
  FreeCustomIO(&ctx->pb);
  if (out->kind == FileOutput::Kind::Beside) {
    DropFile(*out);
    return 0;
  }
  const int err = out->fd.Close();
  if (out->holding && out->created) {
    unlink(out->path.c_str());
  }
  return err != 0 ? AVERROR(err) : 0;
}

// Returns true when `out.dirPath` still leads to the directory opened at
// the start: a directory moved away gets no file that its old name lacks.
bool DirectoryStillThere(const FileOutput& out) {
  struct stat opened {};
  struct stat named {};
  return fstat(out.dir.Get(), &opened) == 0 && stat(out.dirPath.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Gives an unnamed file the name `to` in its directory. Returns 0 or errno.
int LinkUnnamed(const FileOutput& out, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(out.fd.Get());
  if (linkat(AT_FDCWD, self.c_str(), out.dir.Get(), to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  // Without /proc, the descriptor itself (which takes CAP_DAC_READ_SEARCH).
  if (errno == ENOENT && linkat(out.fd.Get(), "", out.dir.Get(), to.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  return errno;
}

// Puts the finished file written beside its name in its place. Returns 0
// or errno; on failure the name keeps what it had, and the file is removed
// or, when that fails too, recorded in `out.leftAt`.
int Place(FileOutput& out) {
  // The content, then the name: a crash right after the rename must not
  // leave a file whose data never reached the disk where a whole one was.
  if (out.replaces && fsync(out.fd.Get()) != 0) {
    return errno;
  }
  if (out.mode && fchmod(out.fd.Get(), *out.mode) != 0) {
    return errno;
  }
  if (!DirectoryStillThere(out)) {
    return ENOENT;
  }
  int err = 0;
  if (out.temp.empty()) {
    // A new name is taken at once; over a file, the file first gets a name
    // of this run's beside it, which the rename then moves.
    err = out.replaces ? EEXIST : LinkUnnamed(out, out.name);
    if (err == 0) {
      return out.fd.Close();
    }
    if (err != EEXIST) {
      return err;
    }
    for (int tries = 0; tries < 100; ++tries) {
      out.temp = TempName(out.name);
      err = LinkUnnamed(out, out.temp);
      if (err != EEXIST) {
        break;
      }
    }
    if (err != 0) {
      out.temp.clear();
      return err;
    }
  }
  // A network file system may report a failed write only when the file is
  // closed; the name is taken only by a file that was wholly written.
  err = out.fd.Close();
  if (err == 0 && renameat(out.dir.Get(), out.temp.c_str(), out.dir.Get(), out.name.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    if (unlinkat(out.dir.Get(), out.temp.c_str(), 0) != 0 && errno != ENOENT) {
      out.leftAt = (out.dirPath == "/" ? "" : out.dirPath) + "/" + out.temp;
    }
    out.temp.clear();
    return err;
  }
  out.temp.clear();
  if (out.replaces && out.dirSyncs) {
    // The rename itself; the new file is whole already.
    (void)fsync(out.dir.Get());
  }
  return 0;
}

// Returns the name to open for `url`: the pipe: protocol for a name that
// gives the container after it ("pipe:1.ts", "pipe:.mkv") takes "pipe:"
// alone, standard output, which FFmpeg before 7 opens for such a name and 7
// refuses (it reads a descriptor number and nothing else).
std::string OpenName(const char* url) {
  constexpr std::string_view kPipe = "pipe:";
  const std::string_view name(url);
  if (!name.starts_with(kPipe)) {
    return std::string(name);
  }
  const std::string_view rest = name.substr(kPipe.size());
  const bool number = !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
  return number ? std::string(name) : std::string(kPipe);
}

}  // namespace

bool OutputIOReady(const AVFormatContext* ctx) {
  const auto* out = static_cast<const FileOutput*>(ctx->opaque);
  return ctx->pb != nullptr && (out == nullptr || out->headerWritten);
}

bool OutputReplacesFile(const AVFormatContext* ctx) {
  const auto* out = static_cast<const FileOutput*>(ctx->opaque);
  return out != nullptr && out->kind == FileOutput::Kind::Beside && out->replaces;
}

std::string OutputLeftAt(const AVFormatContext* ctx) {
  const auto* out = static_cast<const FileOutput*>(ctx->opaque);
  return out != nullptr ? out->leftAt : std::string();
}

int OpenOutputIO(AVFormatContext* ctx, const char* url) {
  const std::optional<std::string> path = LocalPath(url);
  const Target target = path ? TargetOf(*path) : Target::AsIs;
  if (target == Target::Absent || target == Target::Regular) {
    struct stat old {};
    if (target == Target::Regular && lstat(path->c_str(), &old) != 0) {
      return AVERROR(errno);
    }
    const int ret = OpenBeside(ctx, *path, target == Target::Regular ? &old : nullptr);
    if (ret != kInPlace) {
      return ret;
    }
  }
  if (target == Target::AsIs) {
    // Pipes, devices, dangling links and other protocols are written as
    // they are: there is no earlier state to keep.
    return avio_open(&ctx->pb, OpenName(url).c_str(), AVIO_FLAG_WRITE);
  }
  return OpenInPlace(ctx, *path, target == Target::Absent);
}

int CommitOutputIO(AVFormatContext* ctx) {
  auto* out = static_cast<FileOutput*>(ctx->opaque);
  if (!out) {
    return 0;
  }
  out->headerWritten = true;
  if (!out->holding) {
    return 0;
  }
  avio_flush(ctx->pb);
  if (ctx->pb->error < 0) {
    const int err = ctx->pb->error;
    Discard(ctx);
    return err;
  }
  // The file was opened without truncation; now it is replaced. The
  // writer may have seeked back before it was done with the header.
  out->holding = false;
  const int fd = out->fd.Get();
  int err = ftruncate(fd, 0) != 0 ? errno : WriteAll(fd, out->bytes.data(), out->bytes.size());
  if (err == 0 && lseek(fd, static_cast<off_t>(out->pos), SEEK_SET) < 0) {
    err = errno;
  }
  out->bytes = {};
  if (err != 0) {
    Discard(ctx);
    return AVERROR(err);
  }
  // Written in place, the file keeps its owner, but no set-ID or sticky
  // bit: a write clears them for an unprivileged writer, this for any.
  struct stat info {};
  if (fstat(fd, &info) == 0 && (info.st_mode & 07000) != 0) {
    (void)fchmod(fd, info.st_mode & 0777);
  }
  return 0;
}

std::string FinishedFilePath(AVFormatContext* ctx) {
  auto* out = static_cast<FileOutput*>(ctx->opaque);
  if (!out || !out->fd || !ctx->pb) {
    return std::string();
  }
  avio_flush(ctx->pb);
  return "/proc/self/fd/" + std::to_string(out->fd.Get());
}

int ReplaceOutputIO(AVFormatContext* ctx) {
  auto* out = static_cast<FileOutput*>(ctx->opaque);
  if (!out || !out->fd) {
    return 0;  // not ours, or placed already
  }
  avio_flush(ctx->pb);
  if (ctx->pb->error < 0) {
    return ctx->pb->error;
  }
  if (out->kind == FileOutput::Kind::InPlace) {
    const int err = out->fd.Close();
    return err != 0 ? AVERROR(err) : 0;
  }
  // The I/O stays until the close, for its position.
  const int err = Place(*out);
  out->fd.Reset();
  return err != 0 ? AVERROR(err) : 0;
}

int CloseOutputIO(AVFormatContext* ctx) {
  if (ctx->opaque) {
    return Discard(ctx);
  }
  if (ctx->oformat && (ctx->oformat->flags & AVFMT_NOFILE)) {
    return 0;
  }
  return avio_closep(&ctx->pb);
}

}  // namespace ffmpeg::internal
