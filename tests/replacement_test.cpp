// How a run treats a file at its output's name, run by root and by an
// unprivileged user (nobody, through setpriv) in directories that the test
// makes like /tmp (sticky, world-writable) or like a shared media directory:
// what the file that takes the name keeps of the old one, links followed by
// the kernel with its protections, names no rename may replace, runs killed
// at each step, the syncs of a replacement and a full disk. Owners, modes,
// ACLs (getfacl) and extended attributes are read back from the files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::Fixture;
using testing_support::LogMessages;
using testing_support::MuxferryBinary;
using testing_support::Probe;
using testing_support::ReadFile;
using testing_support::RunResult;

// Who runs muxferry, and the other unprivileged user whose files it meets.
struct Actor {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  uid_t otherUid = 0;
  gid_t otherGid = 0;
  std::string otherName;
  std::vector<std::string> prefix;  // what runs a command as the actor
};

std::optional<Actor> User(const char* user, const char* other) {
  const passwd* self = getpwnam(user);
  if (self == nullptr) {
    return std::nullopt;
  }
  Actor actor{user, self->pw_uid, self->pw_gid, 0, 0, "", {}};
  const passwd* them = getpwnam(other);
  if (them == nullptr) {
    return std::nullopt;
  }
  actor.otherUid = them->pw_uid;
  actor.otherGid = them->pw_gid;
  actor.otherName = other;
  if (actor.uid != 0) {
    actor.prefix = {"setpriv", "--reuid=" + std::to_string(actor.uid),
                    "--regid=" + std::to_string(actor.gid), "--clear-groups"};
    // The binary, or the libraries it was built against (an FFmpeg built
    // under root's home), may be out of the user's reach: its rows are then
    // left to root, with a line that says so.
    std::vector<std::string> usage = actor.prefix;
    usage.push_back(MuxferryBinary());
    const RunResult run = testing_support::Run(usage);
    if (run.status != 1 || run.out.rfind("Usage: muxferry", 0) != 0) {
      std::cerr << user << " cannot run " << MuxferryBinary() << " here (exit status " << run.status
                << "): its rows are left out\n";
      return std::nullopt;
    }
  }
  return actor;
}

// Root, and nobody beside it; none where the test is not root, which alone
// can make the files of other users these cases meet.
std::vector<Actor> Actors() {
  std::vector<Actor> actors;
  if (geteuid() != 0) {
    return actors;
  }
  for (const auto& [user, other] : {std::pair{"root", "nobody"}, std::pair{"nobody", "daemon"}}) {
    if (std::optional<Actor> actor = User(user, other)) {
      actors.push_back(*actor);
    }
  }
  return actors;
}

constexpr const char* kNotRoot =
    "needs root, to make files of other users and run muxferry as root and as nobody";

// A directory of the test's own under `base`, searchable by every user, with
// a copy of the input in it; removed with what it holds.
class Scratch {
 public:
  explicit Scratch(const std::string& base = fs::temp_directory_path().string()) {
    std::random_device random;
    do {
      dir_ = fs::path(base) / ("muxferry-replace-" + std::to_string(random()));
    } while (!fs::create_directory(dir_));
    fs::permissions(dir_, fs::perms(0755));
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A directory in it, with `mode` (01777: as /tmp).
  std::string Dir(const std::string& name, mode_t mode) const {
    const std::string path = Path(name);
    fs::create_directory(path);
    chmod(path.c_str(), mode);
    return path;
  }
  // The input, readable by every user.
  std::string Input(const std::string& fixture) const {
    const std::string path = Path(fixture);
    if (!fs::exists(path)) {
      fs::copy_file(Fixture(fixture), path);
      chmod(path.c_str(), 0644);
    }
    return path;
  }

 private:
  fs::path dir_;
};

// Writes a file with `content`, then gives it owner, group and mode.
void MakeFile(const std::string& path, const std::string& content, uid_t uid, gid_t gid,
              mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);  // after chown, which clears set-ID bits
}

// Returns the names in `dir`, hidden ones included, as `ls -a` lists them.
std::set<std::string> Listing(const std::string& dir) {
  const RunResult ls = testing_support::Run({"ls", "-a", dir});
  const std::vector<std::string> lines = testing_support::Lines(ls.out);
  return {lines.begin(), lines.end()};
}

std::set<std::string> Only(const std::string& name) { return {".", "..", name}; }

// Returns a file's ACL as getfacl prints it, owner and group as numbers.
std::string Acl(const std::string& path) {
  return testing_support::Run({"getfacl", "--omit-header", "--numeric", "--absolute-names", path})
      .out;
}

std::string Xattr(const std::string& path, const char* name) {
  char value[256];
  const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? "(none)" : std::string(value, static_cast<size_t>(length));
}

// Returns the fs.protected_* setting `name`, -1 where it cannot be read.
int ProtectedSetting(const std::string& name) {
  std::ifstream file("/proc/sys/fs/protected_" + name);
  int value = -1;
  file >> value;
  return value;
}

// Turns fs.protected_symlinks on for its lifetime and restores it.
class ProtectedSymlinks {
 public:
  // The setting is the machine's: two suites run at once (a plain and a
  // sanitized build) take turns, lest one's restore end the other's case.
  ProtectedSymlinks()
      : lock_(open("/tmp/muxferry-protected-symlinks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
        locked_(lock_ >= 0 && flock(lock_, LOCK_EX) == 0),
        before_(ProtectedSetting("symlinks")) {
    if (before_ == 1) {
      on_ = true;
      return;
    }
    std::ofstream("/proc/sys/fs/protected_symlinks") << 1;
    on_ = ProtectedSetting("symlinks") == 1;
  }
  ~ProtectedSymlinks() {
    if (before_ >= 0 && before_ != 1) {
      std::ofstream("/proc/sys/fs/protected_symlinks") << before_;
    }
    if (lock_ >= 0) {
      close(lock_);  // and with it the lock
    }
  }
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
  [[nodiscard]] bool On() const { return on_ && locked_; }

 private:
  int lock_;
  bool locked_;
  int before_;
  bool on_ = false;
};

RunResult RunAs(const Actor& actor, std::vector<std::string> argv,
                const std::vector<std::string>& env = {}) {
  argv.insert(argv.begin(), actor.prefix.begin(), actor.prefix.end());
  if (env.empty()) {
    return testing_support::Run(argv);
  }
  Child child(argv, env);
  return child.Wait();
}

const char* const kOpenRefused =
    "Failed to open output: OpenOutput: failed to open output (code: -13)";

// A file at the output's name keeps its owner, group, permission bits
// without set-ID and sticky bits, ACL and extended attributes, whoever runs
// muxferry: replaced by a new file where the process may give it all that,
// written in place where it may not. Where the kernel refuses a program the
// in-place open (fs.protected_regular: another's file in a sticky
// world-writable directory), the run fails at the open and the file stays.
TEST(Replacement, KeepsWhatTheOldFileHad) {
  const std::vector<Actor> actors = Actors();
  if (actors.empty()) {
    GTEST_SKIP() << kNotRoot;
  }
  enum Who { Self, Other };
  struct Case {
    const char* name;
    Who owner;
    Who group;
    mode_t mode;
    bool aclAndXattr;  // an ACL entry for the other user, and user.note
    bool sticky;       // the directory is 01777 as /tmp, else 0777
    bool replacedByRoot;
    bool replacedByNobody;
  };
  const Case cases[] = {
      {"another's set-ID file in a sticky directory", Other, Other, 06777, false, true, false,
       false},
      {"an own set-ID file", Self, Self, 06755, false, true, true, true},
      {"another's file with an ACL and an xattr, shared directory", Other, Other, 0660, true, false,
       true, false},
      {"another's file with an ACL and an xattr, sticky directory", Other, Other, 0660, true, true,
       false, false},
      {"an own file with an ACL and an xattr", Self, Self, 0640, true, true, true, true},
      {"an own file of another's group", Self, Other, 0664, false, true, true, false},
      {"another's writable file in a sticky directory", Other, Other, 0666, false, true, false,
       false},
  };
  const bool protectedRegular = ProtectedSetting("regular") >= 1;
  for (const Actor& actor : actors) {
    for (const Case& c : cases) {
      SCOPED_TRACE(actor.name + ": " + c.name);
      const Scratch scratch;
      const std::string input = scratch.Input("av.mkv");
      const std::string dir = scratch.Dir("shared", c.sticky ? 01777 : 0777);
      const std::string output = dir + "/out.mkv";
      const uid_t uid = c.owner == Self ? actor.uid : actor.otherUid;
      const gid_t gid = c.group == Self ? actor.gid : actor.otherGid;
      MakeFile(output, "yesterday", uid, gid, c.mode);
      if (c.aclAndXattr) {
        // The ACL lets the actor write another's file, and lets the other
        // user read one of the actor's.
        const std::string grantee = c.owner == Self ? actor.otherName : actor.name;
        ASSERT_EQ(testing_support::Run({"setfacl", "-m", "u:" + grantee + ":rw-", output}).status,
                  0);
        ASSERT_EQ(setxattr(output.c_str(), "user.note", "kept", 4, 0), 0);
      }
      struct stat before {};
      ASSERT_EQ(stat(output.c_str(), &before), 0);
      const std::string aclBefore = Acl(output);
      const std::string noteBefore = Xattr(output, "user.note");

      const RunResult run = RunAs(actor, {MuxferryBinary(), input, output});
      const bool inPlace = !(actor.uid == 0 ? c.replacedByRoot : c.replacedByNobody);
      if (inPlace && c.sticky && c.owner == Other && protectedRegular) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{kOpenRefused});
        EXPECT_EQ(ReadFile(output), "yesterday");
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(Probe(output).size(), 2u);
      struct stat after {};
      ASSERT_EQ(stat(output.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino != before.st_ino, !inPlace) << "replaced, or written in place";
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(after.st_mode & 06777, before.st_mode & 0777) << std::oct << after.st_mode;
      // A write in place clears the set-ID bits of a file the process may not
      // change the mode of; the sticky bit, meaningless on a file, then stays.
      if (actor.uid == 0 || uid == actor.uid) {
        EXPECT_EQ(after.st_mode & 01000, 0u) << std::oct << after.st_mode;
      }
      EXPECT_EQ(Acl(output), aclBefore);
      EXPECT_EQ(Xattr(output, "user.note"), noteBefore);
      EXPECT_EQ(Listing(dir), Only("out.mkv"));
    }
  }
}

// A link at the output's name is followed by the kernel, with its
// protections: in a sticky world-writable directory, with
// fs.protected_symlinks on, another user's link to a file only root may
// read is refused as any program's open of it would be, and the file stays
// as it was; an own link is followed, and the file it leads to is written
// in place (the link stays a link).
TEST(Replacement, LinksAreFollowedByTheKernel) {
  const std::vector<Actor> actors = Actors();
  if (actors.empty()) {
    GTEST_SKIP() << kNotRoot;
  }
  const ProtectedSymlinks protection;
  if (!protection.On()) {
    GTEST_SKIP() << "fs.protected_symlinks cannot be turned on here";
  }
  for (const Actor& actor : actors) {
    for (const bool own : {false, true}) {
      SCOPED_TRACE(actor.name + (own ? ": an own link" : ": another's link to root's file"));
      const Scratch scratch;
      const std::string input = scratch.Input("av.mkv");
      const std::string dir = scratch.Dir("shared", 01777);
      const std::string output = dir + "/out.mkv";
      const std::string target = scratch.Dir(own ? "mine" : "private", 0755) + "/file.mkv";
      MakeFile(target, "yesterday", own ? actor.uid : 0, own ? actor.gid : 0, 0600);
      ASSERT_EQ(symlink(target.c_str(), output.c_str()), 0);
      const uid_t linkOwner = own ? actor.uid : actor.otherUid;
      ASSERT_EQ(lchown(output.c_str(), linkOwner, own ? actor.gid : actor.otherGid), 0);
      struct stat before {};
      ASSERT_EQ(stat(target.c_str(), &before), 0);

      const RunResult run = RunAs(actor, {MuxferryBinary(), input, output});
      EXPECT_TRUE(fs::is_symlink(output));
      struct stat after {};
      ASSERT_EQ(stat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (own) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Probe(target).size(), 2u);
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{kOpenRefused});
        EXPECT_EQ(ReadFile(target), "yesterday");
      }
      EXPECT_EQ(Listing(dir), Only("out.mkv"));
    }
  }
}

// Runs `script` (bash, with the arguments after it) in a mount namespace of
// its own: as root, or as nobody in a user namespace of its own where nobody
// is root. Empty output where no such namespace can be made.
RunResult InMountNamespace(const Actor& actor, const std::string& script,
                           const std::vector<std::string>& args) {
  std::vector<std::string> argv = actor.prefix;
  argv.insert(argv.end(), {"unshare", "-m"});
  if (actor.uid != 0) {
    argv.push_back("-r");
  }
  argv.insert(argv.end(), {"bash", "-c", script, "bash"});
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::Run(argv);
}

// A file bind-mounted at the output's name, which no rename may replace
// (EBUSY): the run knows it from the start and writes the mounted file in
// place, so it succeeds rather than failing once everything was copied.
TEST(Replacement, ABindMountedFileIsWrittenInPlace) {
  const std::vector<Actor> actors = Actors();
  if (actors.empty()) {
    GTEST_SKIP() << kNotRoot;
  }
  for (const Actor& actor : actors) {
    SCOPED_TRACE(actor.name);
    const Scratch scratch;
    const std::string input = scratch.Input("av.mkv");
    const std::string dir = scratch.Dir("shared", 01777);
    const std::string output = dir + "/out.mkv";
    const std::string mounted = scratch.Path("mounted.mkv");
    MakeFile(output, "under the mount", actor.uid, actor.gid, 0644);
    MakeFile(mounted, "yesterday", actor.uid, actor.gid, 0644);
    struct stat before {};
    ASSERT_EQ(stat(mounted.c_str(), &before), 0);
    const std::string script =
        "mount --bind \"$1\" \"$2\" || exit 97\n"
        "\"$3\" \"$4\" \"$2\" >/dev/null 2>\"$5\"\n"
        "echo \"status $?\"\n";
    const std::string err = scratch.Path("err");
    MakeFile(err, "", actor.uid, actor.gid, 0644);
    const RunResult run =
        InMountNamespace(actor, script, {mounted, output, MuxferryBinary(), input, err});
    if (run.status != 0 || run.out.empty()) {
      GTEST_SKIP() << "no mount namespace with a bind mount here: " << run.err;
    }
    EXPECT_EQ(run.out, "status 0\n") << ReadFile(err);
    struct stat after {};
    ASSERT_EQ(stat(mounted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Probe(mounted).size(), 2u);
    EXPECT_EQ(ReadFile(output), "under the mount");
    EXPECT_EQ(Listing(dir), Only("out.mkv"));
  }
}

// A real full disk: a 100 kB tmpfs of a mount namespace of the run's own,
// holding yesterday's file in a sticky directory. The run ends at the first
// write that meets the full disk, with one line that says why the old file
// is still there and what to do, and the old file stays as it was, with
// nothing beside it.
TEST(Replacement, FullTmpfsKeepsTheOldFileAndSaysWhatToDo) {
  std::vector<Actor> actors = Actors();
  if (actors.empty()) {
    // Unprivileged, a user namespace may still give a tmpfs of its own.
    actors.push_back(Actor{"the test's user", geteuid(), getegid(), 0, 0, "", {}});
  }
  for (const Actor& actor : actors) {
    SCOPED_TRACE(actor.name);
    const Scratch scratch;
    const std::string input = scratch.Input("long.ts");
    const std::string disk = scratch.Dir("disk", 0777);
    const std::string err = scratch.Path("err");
    MakeFile(err, "", actor.uid, actor.gid, 0644);
    const std::string script =
        "mount -t tmpfs -o size=100k,mode=1777 tmpfs \"$1\" || exit 97\n"
        "printf 'yesterday' > \"$1/out.mkv\"\n"
        "\"$2\" \"$3\" \"$1/out.mkv\" >/dev/null 2>\"$4\"\n"
        "echo \"status $?\"\n"
        "cat \"$1/out.mkv\"; echo\n"
        "ls -a \"$1\"\n";
    const RunResult run = InMountNamespace(actor, script, {disk, MuxferryBinary(), input, err});
    if (run.status != 0 || run.out.empty()) {
      GTEST_SKIP() << "no mount namespace with a tmpfs here: " << run.err;
    }
    EXPECT_EQ(run.out, "status 1\nyesterday\n.\n..\nout.mkv\n");
    EXPECT_EQ(LogMessages(ReadFile(err)),
              std::vector<std::string>{
                  "Failed to write output: WritePacket: failed to write packet (code: -28); the "
                  "old file is kept until the new one is complete, so both must fit: free space, "
                  "or remove the old file first"});
  }
}

// The file systems to write on: the temporary directory's, and a tmpfs.
std::vector<std::string> Bases() {
  std::vector<std::string> bases = {fs::temp_directory_path().string()};
  if (access("/dev/shm", W_OK) == 0) {
    bases.emplace_back("/dev/shm");
  }
  return bases;
}

// Where the file system has no unnamed files (which the fault shim makes
// it refuse) a run names its file after itself.
const char* const kNoUnnamedFiles = "MUXFERRY_NO_TMPFILE=1";

std::vector<std::string> ShimEnv(std::vector<std::string> env) {
  env.push_back("LD_PRELOAD=" MUXFERRY_FAULT_SHIM);
  env.push_back(testing_support::AppendedEnv("ASAN_OPTIONS", "verify_asan_link_order=0"));
  return env;
}

// Returns the names in `listing` other than those of `expected`.
std::set<std::string> Hidden(const std::set<std::string>& listing,
                             const std::set<std::string>& expected) {
  std::set<std::string> rest;
  for (const std::string& name : listing) {
    if (!expected.contains(name)) {
      rest.insert(name);
    }
  }
  return rest;
}

// SIGKILL at each step of a replacement: while the copy waits for input,
// at the sync, at the link and at the rename. The old file stays whole
// until the rename, and nothing is left beside it, but for the moment
// between the link of an unnamed file and its rename, or a file that has a
// name all along: such a file carries the process id, and the next run to
// the name removes it once that process is gone.
TEST(Replacement, KilledRunsLeaveNothingHidden) {
  for (const std::string& base : Bases()) {
    for (const bool unnamed : {true, false}) {
      for (const char* point : {"copy", "fsync", "linkat", "renameat"}) {
        if (!unnamed && std::string(point) == "linkat") {
          continue;  // a named file is not linked
        }
        SCOPED_TRACE(base + (unnamed ? ", unnamed file" : ", named file") + ", killed at " + point);
        const Scratch scratch(base);
        const std::string dir = scratch.Dir("out", 0755);
        const std::string output = dir + "/out.mkv";
        MakeFile(output, "yesterday", geteuid(), getegid(), 0644);
        std::vector<std::string> env;
        if (!unnamed) {
          env.emplace_back(kNoUnnamedFiles);
        }
        if (std::string(point) == "copy") {
          // Half the input, then the run waits for more and is killed.
          const std::string fifo = scratch.Path("in.ts");
          ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
          Child child({MuxferryBinary(), fifo, output}, ShimEnv(env));
          const testing_support::FifoWriter writer(fifo);
          ASSERT_TRUE(writer.IsOpen());
          const std::string bytes = ReadFile(Fixture("long.ts"));
          ASSERT_TRUE(writer.Write(bytes.substr(0, bytes.size() / 2)));
          ASSERT_TRUE(writer.WaitUntilDrained());
          ASSERT_TRUE(testing_support::WaitUntilAsleep(child.Pid()));
          child.Signal(SIGKILL);
          EXPECT_EQ(child.Wait().status, 128 + SIGKILL);
        } else {
          env.push_back(std::string("MUXFERRY_KILL_AT=") + point);
          Child child({MuxferryBinary(), scratch.Input("long.ts"), output}, ShimEnv(env));
          EXPECT_EQ(child.Wait().status, 128 + SIGKILL);
        }
        EXPECT_EQ(ReadFile(output), "yesterday");
        const std::set<std::string> left = Hidden(Listing(dir), Only("out.mkv"));
        const bool named = !unnamed || std::string(point) == "renameat";
        EXPECT_EQ(left.size(), named ? 1u : 0u) << testing::PrintToString(left);
        for (const std::string& name : left) {
          EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.out\.mkv\.muxferry-\d+-\w+)")))
              << name;
        }

        const RunResult next = testing_support::Run({MuxferryBinary(), Fixture("av.mkv"), output});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(Probe(output).size(), 2u);
        EXPECT_EQ(Listing(dir), Only("out.mkv"));
      }
    }
  }
}

// The output's directory is moved away while the copy runs: the run fails
// at the end, the old file stays as it was in the moved directory, and no
// finished file is left anywhere, named or not.
TEST(Replacement, AMovedDirectoryGetsNoFile) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "named file");
    const Scratch scratch;
    const std::string dir = scratch.Dir("out", 0755);
    const std::string output = dir + "/out.mkv";
    MakeFile(output, "yesterday", geteuid(), getegid(), 0644);
    const std::string fifo = scratch.Path("in.ts");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child child(
        {MuxferryBinary(), fifo, output},
        ShimEnv(unnamed ? std::vector<std::string>{} : std::vector<std::string>{kNoUnnamedFiles}));
    {
      const testing_support::FifoWriter writer(fifo);
      ASSERT_TRUE(writer.IsOpen());
      const std::string bytes = ReadFile(Fixture("long.ts"));
      ASSERT_TRUE(writer.Write(bytes.substr(0, bytes.size() / 2)));
      ASSERT_TRUE(writer.WaitUntilDrained());
      ASSERT_TRUE(testing_support::WaitUntilAsleep(child.Pid()));
      fs::rename(dir, scratch.Path("moved"));
      ASSERT_TRUE(writer.Write(bytes.substr(bytes.size() / 2)));
    }
    const RunResult run = child.Wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LogMessages(run.err),
              std::vector<std::string>{"Failed to write trailer: WriteTrailer: failed to put the "
                                       "output in its place (code: -2)"});
    EXPECT_EQ(Listing(scratch.Path("moved")), Only("out.mkv"));
    EXPECT_EQ(ReadFile(scratch.Path("moved/out.mkv")), "yesterday");
    EXPECT_FALSE(fs::exists(dir));
  }
}

// A rename refused at the end (which the fault shim makes happen): the old
// file stays, and the finished file is removed; where even that is refused,
// the error line names it.
TEST(Replacement, AFailedRenameRemovesTheFileOrNamesIt) {
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable ? "removable" : "not removable");
    const Scratch scratch;
    const std::string dir = scratch.Dir("out", 0755);
    const std::string output = dir + "/out.mkv";
    MakeFile(output, "yesterday", geteuid(), getegid(), 0644);
    Child child({MuxferryBinary(), scratch.Input("av.mkv"), output},
                ShimEnv({kNoUnnamedFiles, removable ? "MUXFERRY_REFUSE=renameat"
                                                    : "MUXFERRY_REFUSE=renameat unlinkat"}));
    const RunResult run = child.Wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(output), "yesterday");
    const std::set<std::string> left = Hidden(Listing(dir), Only("out.mkv"));
    const std::string line =
        "Failed to write trailer: WriteTrailer: failed to put the output in its place (code: -1)";
    if (removable) {
      EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
      EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{line});
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    const std::string finished = dir + "/" + *left.begin();
    EXPECT_EQ(LogMessages(run.err),
              std::vector<std::string>{line + "; the finished output is left at " + finished});
    EXPECT_EQ(Probe(finished).size(), 2u);
  }
}

// strace's record of the syncs, links and renames of one run.
std::vector<std::string> SyncsAndRenames(const Scratch& scratch, const std::string& output,
                                         const std::vector<std::string>& env = {}) {
  const std::string log = scratch.Path("strace.log");
  std::vector<std::string> argv = {"strace",
                                   "-f",
                                   "-qq",
                                   "-o",
                                   log,
                                   "-e",
                                   "trace=fsync,fdatasync,linkat,renameat,renameat2,rename",
                                   "env"};
  argv.insert(argv.end(), env.begin(), env.end());
  // The leak checker stops a traced process; this setting comes last, so
  // that it holds beside the shim's.
  argv.push_back(
      testing_support::AppendedEnv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"));
  argv.insert(argv.end(), {MuxferryBinary(), Fixture("av.mkv"), output});
  const RunResult run = testing_support::Run(argv);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> calls;
  for (const std::string& line : testing_support::Lines(ReadFile(log))) {
    static const std::regex call(R"(^\d+\s+(\w+)\(.*)");
    std::smatch match;
    if (std::regex_match(line, match, call)) {
      calls.push_back(match[1]);
    }
  }
  return calls;
}

// A file that replaces another is synced before it takes the name, and its
// directory after, so that a crash never leaves a name whose old whole file
// is gone and whose new one is not on the disk; a new name costs no sync.
TEST(Replacement, SyncedBeforeItReplacesAFile) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "named file");
    const Scratch scratch;
    const std::string output = scratch.Dir("out", 0755) + "/out.mkv";
    const std::vector<std::string> env =
        unnamed ? std::vector<std::string>{} : ShimEnv({kNoUnnamedFiles});
    const std::vector<std::string> fresh = SyncsAndRenames(scratch, output, env);
    EXPECT_EQ(fresh,
              unnamed ? std::vector<std::string>{"linkat"} : std::vector<std::string>{"renameat"});
    const std::vector<std::string> replacing = SyncsAndRenames(scratch, output, env);
    EXPECT_EQ(replacing, unnamed
                             ? (std::vector<std::string>{"fsync", "linkat", "renameat", "fsync"})
                             : (std::vector<std::string>{"fsync", "renameat", "fsync"}));
    EXPECT_EQ(Probe(output).size(), 2u);
  }
}

}  // namespace
