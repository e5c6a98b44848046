// The file level where other users are involved: modes and owners of outputs,
// links at either end, sources that are not what the caller saw, hopeless
// destinations, and temporary files that must never be readable by others or
// outlive a signal. Root-only cases run when the suite runs as root.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "test_files.h"
#include "vantrel/files.h"

// ---- Creation modes --------------------------------------------------------
// Every file this program creates passes here, the library's included: the
// mode asked for in the creating call is what a racer in a shared folder
// could open the file with before anything narrows it.
namespace {
std::mutex createdMutex;
struct Created {
  std::string name;
  unsigned mode;  // asked for
  bool nameless;  // O_TMPFILE: `name` is the folder
};
std::vector<Created> created;

// O_TMPFILE creates too, and takes a mode as O_CREAT does.
bool Creates(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

void Record(const char* path, int flags, unsigned mode) {
  if (!Creates(flags)) return;
  std::lock_guard lock(createdMutex);
  created.push_back({path, mode, (flags & O_TMPFILE) == O_TMPFILE});
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const unsigned mode = Creates(flags) ? va_arg(args, unsigned) : 0;
  va_end(args);
  Record(path, flags, mode);
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}
int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const unsigned mode = Creates(flags) ? va_arg(args, unsigned) : 0;
  va_end(args);
  Record(path, flags, mode);
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  return real(folder, path, flags, mode);
}
}

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

bool IsRoot() {
  return ::geteuid() == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { mask_ = ::umask(022); }
  void TearDown() override { ::umask(mask_); }
  ScratchDir dir;
  std::string Path(const std::string& name) const { return dir / name; }
  mode_t mask_ = 0;
};

// ---- Modes -----------------------------------------------------------------

enum class Op { Pack, Unpack };

struct ModeCase {
  const char* name;
  Op op;
  mode_t source;               // the input's mode
  std::optional<mode_t> dest;  // an existing output's mode
  bool copyMetadata;
  mode_t expected;
};

// Set-user-ID, set-group-ID and sticky bits never reach an output, from
// either the source or a file it replaces.
TEST_F(HostileFilesTest, OutputsNeverCarrySetIdOrStickyBits) {
  const ModeCase cases[] = {
      {"PackCopiesAtMost0777", Op::Pack, 06755, std::nullopt, true, 0755},
      {"UnpackCopiesAtMost0777", Op::Unpack, 06755, std::nullopt, true, 0755},
      {"StickySourceLosesIt", Op::Pack, 01644, std::nullopt, true, 0644},
      {"ReplacedKeepsItsBitsBelow0777", Op::Pack, 0600, 06755, false, 0755},
      {"ReplacedByUnpackAlso", Op::Unpack, 0600, 04711, false, 0711},
      {"NewGets0666LessUmask", Op::Unpack, 06777, std::nullopt, false, 0644},
  };
  const Bytes data = SampleData(5000);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Path(c.op == Op::Pack ? "src" : "src.pak");
    const std::string dest = Path(c.op == Op::Pack ? "out.pak" : "out");
    fs::remove(dest);
    WriteFile(source, c.op == Op::Pack ? data : Pack(data));
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    if (c.dest) {
      WriteFile(dest, AsBytes("old"));
      ASSERT_EQ(::chmod(dest.c_str(), *c.dest), 0);
    }
    PackFileOptions packing;
    packing.copyMetadata = c.copyMetadata;
    UnpackFileOptions unpacking;
    unpacking.copyMetadata = c.copyMetadata;
    const Result result =
        c.op == Op::Pack ? PackFile(source, dest, packing) : UnpackFile(source, dest, unpacking);
    ASSERT_TRUE(result) << result.Message();
    EXPECT_EQ(ModeOf(dest), c.expected);
  }
}

// The folder's default ACL decides a new output's permissions, as for any
// file created there, and its named entries reach the output.
TEST_F(HostileFilesTest, NewOutputFollowsTheFoldersDefaultAcl) {
  fs::create_directory(Path("shared"));
  if (std::system(
          ("setfacl -d -m u::rw,g::r,o::-,u:65534:r " + Path("shared") + " 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "setfacl is missing or the file system has no ACLs";
  }
  WriteFile(Path("src"), SampleData(3000));
  ::umask(077);  // a default ACL overrides the umask
  const Result result = PackFile(Path("src"), Path("shared/out.pak"));
  ASSERT_TRUE(result) << result.Message();
  EXPECT_EQ(ModeOf(Path("shared/out.pak")), 0640u);
  EXPECT_GT(::getxattr(Path("shared/out.pak").c_str(), "system.posix_acl_access", nullptr, 0), 0)
      << "the named entry of the default ACL was lost";
}

// Temporary files are private in the very call that creates them.
TEST_F(HostileFilesTest, TemporaryFilesAreCreatedPrivate) {
  WriteFile(Path("src"), SampleData(3000));
  ASSERT_EQ(::umask(0), 022u);
  {
    std::lock_guard lock(createdMutex);
    created.clear();
  }
  ASSERT_TRUE(PackFile(Path("src"), Path("src.pak")));
  ASSERT_TRUE(UnpackFile(Path("src.pak"), Path("src.upk")));
  // Once more over existing outputs: those are written under a name.
  ASSERT_TRUE(PackFile(Path("src"), Path("src.pak")));
  ASSERT_TRUE(UnpackFile(Path("src.pak"), Path("src.upk")));
  std::lock_guard lock(createdMutex);
  int temporaries = 0;
  int named = 0;
  for (const auto& [name, mode, nameless] : created) {
    if (!nameless && !IsTemporaryName(fs::path(name).filename().string())) continue;
    ++temporaries;
    named += nameless ? 0 : 1;
    EXPECT_EQ(mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(temporaries, 4);
  EXPECT_GE(named, 2);
  EXPECT_EQ(ModeOf(Path("src.pak")), 0666u) << "the final mode is that of a new file";
}

// Data set aside (a pipe's bytes, before they are packed) is private in the
// very call that creates its file, which never has a name in the folder.
TEST_F(HostileFilesTest, ScratchFileIsPrivateAndNameless) {
  ASSERT_EQ(::umask(0), 022u);
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> savedValue =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  {
    std::lock_guard lock(createdMutex);
    created.clear();
  }
  std::error_code error;
  auto scratch = ScratchFile::Create(error);
  if (savedValue) {
    ::setenv("TMPDIR", savedValue->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(scratch) << error.message();
  {
    // mkstemp's own open, where O_TMPFILE is missing, may pass unseen.
    std::lock_guard lock(createdMutex);
    EXPECT_LE(created.size(), 1u);
    for (const auto& [name, mode, nameless] : created) EXPECT_EQ(mode & 0777, 0600u) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  const Bytes data = SampleData(70000);
  scratch->Write(data.data(), data.size(), error);
  ASSERT_FALSE(error) << error.message();
  const auto reader = scratch->Reader();
  EXPECT_EQ(reader->Size(), data.size());
  Bytes got(data.size() + 1);
  EXPECT_EQ(ReadFully(*reader, got.data(), got.size(), error), data.size());
  got.resize(data.size());
  EXPECT_EQ(got, data);
}

// ---- Owners (root) -----------------------------------------------------------

// A replaced file's owner gets nothing: the output is the caller's, or with
// copyMetadata the source's owner's.
TEST_F(HostileFilesTest, ReplacedOutputIsNotHandedToItsOwner) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to plant a file of another user";
  WriteFile(Path("secret"), SampleData(3000));
  ASSERT_EQ(::chmod(Path("secret").c_str(), 0600), 0);
  struct Case {
    bool copyMetadata;
    uid_t sourceOwner;
    uid_t expectedOwner;
    mode_t expectedMode;
  };
  for (const Case& c :
       {Case{true, 0, 0, 0600}, Case{false, 0, 0, 0644}, Case{true, 65534, 65534, 0600}}) {
    SCOPED_TRACE(c.copyMetadata ? "copying metadata" : "plain");
    ASSERT_EQ(::chown(Path("secret").c_str(), c.sourceOwner, c.sourceOwner), 0);
    WriteFile(Path("secret.pak"), {});
    ASSERT_EQ(::chmod(Path("secret.pak").c_str(), 0644), 0);
    ASSERT_EQ(::chown(Path("secret.pak").c_str(), 65534, 65534), 0);  // planted by "nobody"
    PackFileOptions options;
    options.copyMetadata = c.copyMetadata;
    ASSERT_TRUE(PackFile(Path("secret"), Path("secret.pak"), options));
    struct stat st {};
    ASSERT_EQ(::stat(Path("secret.pak").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.expectedOwner);
    EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
  }
}

// ---- Links and identity at the source --------------------------------------

// The file calls and OpenSourceFile, which the tool reads files to standard
// output through, apply one set of rules.
TEST_F(HostileFilesTest, SourceRulesAreCheckedOnTheOpenFile) {
  const Bytes data = SampleData(3000);
  WriteFile(Path("real"), data);
  fs::create_symlink("real", Path("link"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct stat st {};
  ASSERT_EQ(::stat(Path("real").c_str(), &st), 0);
  const FileIdentity real{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)};
  const FileIdentity other{real.device, real.inode + 1};
  struct Case {
    const char* name;
    const char* source;
    bool follow;
    std::optional<FileIdentity> identity;
    std::optional<FileError> error;  // none: accepted
    const char* reason;
  };
  const Case cases[] = {
      {"LinkFollowedByDefault", "link", true, std::nullopt, std::nullopt, ""},
      {"LinkRefused", "link", false, std::nullopt, FileError::SymbolicLink, "symbolic link"},
      {"SameFileAccepted", "real", false, real, std::nullopt, ""},
      {"SameFileThroughFollowedLink", "link", true, real, std::nullopt, ""},
      {"OtherFileRefused", "real", false, other, FileError::SourceChanged, "replaced"},
      {"PipeRefusedWithoutWaiting", "fifo", true, std::nullopt, FileError::NotRegularFile,
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("out.pak"));
    PackFileOptions options;
    options.followSourceLink = c.follow;
    options.sourceIdentity = c.identity;
    const Result result = PackFile(Path(c.source), Path("out.pak"), options);
    EXPECT_EQ(result.ok(), !c.error) << result.Message();
    if (c.error) {
      EXPECT_EQ(result.status, Status::SourceUnreadable);
      EXPECT_EQ(result.error, *c.error) << result.Message();
      EXPECT_NE(result.Message().find(c.reason), std::string::npos) << result.Message();
      EXPECT_FALSE(fs::exists(Path("out.pak")));
    }

    std::error_code error;
    const auto stream = OpenSourceFile(Path(c.source), options, error);
    EXPECT_EQ(stream == nullptr, c.error.has_value());
    if (c.error) {
      EXPECT_EQ(error, *c.error) << error.message();
    } else if (stream) {
      EXPECT_EQ(stream->Size(), data.size());
      Bytes got(data.size() + 1);
      EXPECT_EQ(ReadFully(*stream, got.data(), got.size(), error), data.size());
      got.resize(data.size());
      EXPECT_EQ(got, data);
    }
  }
}

// ---- Replacing -------------------------------------------------------------

TEST_F(HostileFilesTest, ExistingDestinationStaysWhenReplacingIsNotAllowed) {
  WriteFile(Path("src"), SampleData(3000));
  WriteFile(Path("victim"), AsBytes("victim"));
  WriteFile(Path("file.pak"), AsBytes("old"));
  fs::create_symlink("victim", Path("link.pak"));
  fs::create_symlink("nothing", Path("dangling.pak"));
  PackFileOptions options;
  options.replaceDestination = false;
  for (const char* dest : {"file.pak", "link.pak", "dangling.pak"}) {
    SCOPED_TRACE(dest);
    const Snapshot before = TakeSnapshot(dir.path());
    const Result result = PackFile(Path("src"), Path(dest), options);
    EXPECT_EQ(result.status, Status::DestUnwritable);
    EXPECT_EQ(result.error, std::errc::file_exists);
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
  }
  ASSERT_TRUE(PackFile(Path("src"), Path("new.pak"), options));
}

// ---- Hopeless destinations -------------------------------------------------

// Found before any data is coded: no progress is ever reported.
TEST_F(HostileFilesTest, HopelessDestinationFailsBeforeTheWork) {
  WriteFile(Path("src"), SampleData(50'000));
  fs::create_directory(Path("locked"));
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Path("src").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::string dest;
    bool asNobody;
    std::errc error;
  };
  const Case cases[] = {
      {"NameTooLong", Path(std::string(256, 'n')), false, std::errc::filename_too_long},
      {"FolderNotWritable", Path("locked/out.pak"), true, std::errc::permission_denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && !IsRoot()) {
      std::printf("[ SKIPPED  ] %s: needs root to run as another user\n", c.name);
      continue;
    }
    // In a child, so that it may drop to nobody for good.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
      int progress = 0;
      PackFileOptions options;
      options.progress = [&](std::uint64_t, std::uint64_t) { return ++progress, true; };
      const Result result = PackFile(Path("src"), c.dest, options);
      if (result.status != Status::DestUnwritable) ::_exit(11);
      if (result.error != c.error) ::_exit(12);
      ::_exit(progress == 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not DestUnwritable, 12: another reason, "
                                         "13: data was coded first";
  }
  EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

// ---- Streams into files ----------------------------------------------------

class MemoryReader final : public ReadStream {
 public:
  explicit MemoryReader(Bytes data, bool sized = true) : data_(std::move(data)), sized_(sized) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    const std::size_t n = std::min(count, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override {
    return sized_ ? std::optional<std::uint64_t>(data_.size()) : std::nullopt;
  }
  std::size_t Taken() const { return at_; }

 private:
  Bytes data_;
  bool sized_;
  std::size_t at_ = 0;
};

TEST_F(HostileFilesTest, StreamsGoIntoFilesWithTheFileLevelsCare) {
  const Bytes data = SampleData(30'000);
  MemoryReader plain(data);
  ASSERT_TRUE(PackToFile(plain, Path("s.pak")));
  EXPECT_EQ(ReadFile(Path("s.pak")), Pack(data));
  MemoryReader packed(Pack(data));
  ASSERT_TRUE(UnpackToFile(packed, Path("s")));
  EXPECT_EQ(ReadFile(Path("s")), data);

  // A destination that cannot be made is found before the stream is read.
  MemoryReader unread(data);
  EXPECT_EQ(PackToFile(unread, Path("none/s.pak")).status, Status::DestUnwritable);
  MemoryReader unreadPacked(Pack(data));
  EXPECT_EQ(UnpackToFile(unreadPacked, Path("none/s")).status, Status::DestUnwritable);
  EXPECT_EQ(unread.Taken() + unreadPacked.Taken(), 0u);

  MemoryReader unsized(data, false);
  EXPECT_EQ(PackToFile(unsized, Path("u.pak")).status, Status::SourceUnreadable);
  const Bytes whole = Pack(data);
  MemoryReader damaged(Bytes(whole.begin(), whole.end() - 100));
  EXPECT_EQ(UnpackToFile(damaged, Path("d")).status, Status::DataTruncated);
  EXPECT_FALSE(fs::exists(Path("u.pak")));
  EXPECT_FALSE(fs::exists(Path("d")));
  EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

// ---- Temporary files and signals -------------------------------------------

TEST(TemporaryNames, AreRecognised) {
  const std::pair<const char*, bool> cases[] = {
      {".a.pak.0123456789abcdef.tmp", true},
      {".x.ffffffffffffffff.tmp", true},
      {".a.pak.0123456789ABCDEF.tmp", false},  // the file level writes lower case
      {"a.pak.0123456789abcdef.tmp", false},
      {"..0123456789abcdef.tmp", false},
      {".a.pak.0123456789abcde.tmp", false},
      {".a.pak.0123456789abcdef.tmpx", false},
      {"report.tmp", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(IsTemporaryName(name), expected) << name;
}

extern "C" void RemoveAndExit(int) {
  RemovePendingTemporaryFiles();
  ::_exit(3);
}

// A handler that ends the process in the middle of a run leaves no
// temporary file when it calls RemovePendingTemporaryFiles. Outputs over
// existing files have named ones; new outputs may have none to remove.
TEST_F(HostileFilesTest, SignalHandlerRemovesPendingTemporaryFiles) {
  WriteFile(Path("a"), SampleData(200'000, 1));
  WriteFile(Path("b"), SampleData(200'000, 2));
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "replacing files" : "new files");
    for (const char* name : {"a.pak", "b.pak"}) {
      fs::remove(Path(name));
      if (replacing) WriteFile(Path(name), AsBytes("old"));
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGTERM, RemoveAndExit);
      // Two outputs at once: one in a second thread, stopped in its progress,
      // and this one, which raises the signal.
      std::atomic<bool> second{false};
      std::thread other([&] {
        PackFileOptions hold;
        hold.progress = [&](std::uint64_t, std::uint64_t) {
          second = true;
          for (;;) ::pause();
          return true;
        };
        static_cast<void>(PackFile(Path("b"), Path("b.pak"), hold));  // held until the signal
      });
      PackFileOptions options;
      options.progress = [&](std::uint64_t done, std::uint64_t) {
        if (done > 50'000) {
          while (!second) std::this_thread::yield();
          // The named temporaries are there to be removed.
          if (replacing && TemporaryFiles(dir.path()).size() != 2) ::_exit(5);
          ::raise(SIGTERM);
        }
        return true;
      };
      static_cast<void>(PackFile(Path("a"), Path("a.pak"), options));  // ended by the signal
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    for (const char* name : {"a.pak", "b.pak"}) {
      if (replacing) {
        EXPECT_EQ(ReadFile(Path(name)), AsBytes("old")) << name;
      } else {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::test
