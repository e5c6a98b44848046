// The file layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "file_system.h"
#include "pending_files.h"
#include "random_access.h"
#include "temporary_names.h"

namespace vantrel::detail {

namespace {

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

// Permission bits an output may carry: never set-user-ID, set-group-ID or
// sticky, whoever owned the file they come from.
constexpr std::uint32_t PermissionBits = 0777;

std::error_code LastError() {
  return {errno, std::system_category()};
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.uid = static_cast<std::uint32_t>(st.st_uid);
  info.gid = static_cast<std::uint32_t>(st.st_gid);
  return info;
}

// Nanoseconds since the epoch as a timespec. Division rounds toward zero, so a
// time before 1970 would get a negative nanosecond part, which futimens refuses.
struct timespec SplitTime(std::int64_t ns) {
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

std::size_t ReadFd(int fd, void* buffer, std::size_t count, std::error_code& error) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      error = LastError();
      return 0;
    }
  }
}

void WriteFd(int fd, const void* buffer, std::size_t count, std::error_code& error) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
}

class PosixInputFile final : public InputFile, public RandomAccess {
 public:
  PosixInputFile(int fd, const FileInfo& info) : fd_(fd), info_(info) {}
  ~PosixInputFile() override { ::close(fd_); }
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const std::size_t n = ReadFd(fd_, buffer, count, error);
    position_ += n;
    return n;
  }
  const FileInfo& Info() const override { return info_; }

  std::uint64_t Position() const override { return position_; }
  std::uint64_t Length() const override { return info_.size; }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                     std::error_code& error) override {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::pread(fd_, p + got, count - got, static_cast<off_t>(offset + got));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        error = LastError();
        return 0;
      }
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  int fd_;
  FileInfo info_;
  std::uint64_t position_ = 0;  // files are opened at their start
};

PendingFiles<char, NAME_MAX + 1> pendingFiles;

// What open(O_CREAT, 0666) would give a new file in `folder`: the umask's
// bits, unless the folder has a default ACL, which then decides instead.
std::uint32_t ProcessUmask();

std::uint32_t DefaultAclMode(int folder, bool& found) {
  found = false;
  const char* const name = "system.posix_acl_default";
  const ssize_t size = ::fgetxattr(folder, name, nullptr, 0);
  if (size <= 0) return 0;
  std::vector<std::uint8_t> acl(static_cast<std::size_t>(size));
  const ssize_t got = ::fgetxattr(folder, name, acl.data(), acl.size());
  // The kernel's layout: a 4-byte version (2), then 8-byte entries of a tag,
  // permissions (16 bits each) and an id, little-endian.
  if (got < 4 || acl[0] != 2) return 0;
  unsigned owner = 0, group = 0, mask = 0, other = 0;
  bool hasMask = false;
  for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(got); at += 8) {
    const unsigned tag = acl[at] | (acl[at + 1] << 8);
    const unsigned perm = acl[at + 2] & 7;
    switch (tag) {
      case 0x01:
        owner = perm;
        break;
      case 0x04:
        group = perm;
        break;
      case 0x10:
        mask = perm;
        hasMask = true;
        break;
      case 0x20:
        other = perm;
        break;
      default:
        break;
    }
  }
  found = true;
  // The requested 0666 masks the owner, the group class (the mask when there
  // is one) and the others.
  return ((owner & 6) << 6) | (((hasMask ? mask : group) & 6) << 3) | (other & 6);
}

std::uint32_t CreationMode(int folder) {
  bool acl = false;
  const std::uint32_t mode = DefaultAclMode(folder, acl);
  return acl ? mode : 0666 & ~ProcessUmask();
}

// The umask at load time: read when no thread of the program can change it
// yet; umask() itself sets the mask and cannot be called while others run.
const std::uint32_t umaskAtStart = [] {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<std::uint32_t>(mask);
}();

// The current umask, read without changing it.
std::uint32_t ProcessUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return umaskAtStart;
  char text[4096];
  std::error_code error;
  const std::size_t n = ReadFd(fd, text, sizeof text - 1, error);
  ::close(fd);
  text[n] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (!line) return umaskAtStart;
  return static_cast<std::uint32_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
}

std::uint64_t RandomSeed();
std::uint64_t NextRandom(std::uint64_t& state);

// Gives the file open at `fd`, which has no name, the name `name` in `folder`;
// fails with EEXIST where that name exists, whatever it is, as the no-replace
// rename does. Through /proc, which any user may, or where /proc is missing
// by the descriptor itself, which needs the privilege to.
int LinkNameless(int fd, int folder, const char* name) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
#ifdef AT_EMPTY_PATH
  if (errno == ENOENT && ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
#endif
  return -1;
}

class PosixOutputFile final : public OutputFile {
 public:
  // `mode`: the mode of the file it replaces; none for a new file, which gets
  // what its folder gives a new file unless SetMode chooses. `tempName`
  // empty: the file has no name (O_TMPFILE) until Rename links it in place,
  // and nothing is left to remove if the process ends first.
  PosixOutputFile(int fd, int folder, std::string tempName, std::string finalName,
                  std::optional<std::uint32_t> mode, bool replace)
      : fd_(fd),
        folder_(folder),
        tempName_(std::move(tempName)),
        finalName_(std::move(finalName)),
        mode_(mode),
        replace_(replace),
        nameless_(tempName_.empty()) {
    if (!nameless_) slot_ = pendingFiles.Arm(folder_, tempName_.c_str(), tempName_.size());
  }

  ~PosixOutputFile() override {
    Discard();
    ::close(folder_);
  }
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;

  // The header, written alone first, waits for the next write and goes with
  // it: one call less per file (packing 20,000 small files made 2 writes per
  // file, gzip 1).
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    if (heldCount_ + count <= sizeof held_) {
      std::memcpy(held_ + heldCount_, buffer, count);
      heldCount_ += count;
      return;
    }
    if (heldCount_ == 0) return WriteFd(fd_, buffer, count, error);
    iovec parts[2] = {{held_, heldCount_}, {const_cast<void*>(buffer), count}};
    ssize_t n = 0;
    do {
      n = ::writev(fd_, parts, 2);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error = LastError();
      return;
    }
    // What a short write left goes the plain way.
    const std::size_t held = heldCount_;
    std::size_t done = static_cast<std::size_t>(n);
    heldCount_ = 0;
    if (done < held) {
      WriteFd(fd_, held_ + done, held - done, error);
      if (error) return;
      done = held;
    }
    WriteFd(fd_, static_cast<const std::uint8_t*>(buffer) + (done - held), count - (done - held),
            error);
  }

  void SetMode(std::uint32_t mode) override { mode_ = mode & PermissionBits; }
  void SetOwner(std::uint32_t uid, std::uint32_t gid) override {
    owner_ = FileOwner{static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
  }
  void SetModificationTime(std::int64_t mtimeNs) override { mtimeNs_ = mtimeNs; }

  std::error_code Sync() override {
    std::error_code error;
    WriteHeld(error);
    if (error) return error;
    // The source's owner, where the process may give it (root), else at
    // least its group where the user belongs to it; a failure leaves the
    // file the user's, which is safe, so it is not reported.
    if (owner_ && ::fchown(fd_, owner_->uid, owner_->gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), owner_->gid);
    }
    // The folder's mode for a new file is asked only when nothing else chose
    // one: the tool copies the source's, and the question costs a read of
    // /proc and an ACL lookup per file (4 of the 40 calls per small file).
    const std::uint32_t mode = mode_ ? *mode_ : CreationMode(folder_);
    // A mode that is already right is not set again: some file systems (FAT)
    // refuse every change, which they also show as EPERM for a new mode; the
    // file then has what that file system gives every file.
    if (owner_ || mode != CurrentMode()) {
      if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0 && errno != EPERM) return LastError();
    }
    if (mtimeNs_) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, SplitTime(*mtimeNs_)};
      if (::futimens(fd_, times) != 0) return LastError();
    }
    // An output that will replace a file is flushed whatever the policy.
    // Without leave to replace, the rename cannot replace anything, so there
    // is nothing to look for.
    bool replaces = false;
    if (!syncAlways_ && replace_) {
      struct stat existing {};
      replaces = ::fstatat(folder_, finalName_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if ((syncAlways_ || replaces) && ::fsync(fd_) != 0) return LastError();
    return {};
  }

  std::error_code Close() override {
    // A file without a name would be gone with its last descriptor: it is
    // closed once linked.
    if (nameless_) return {};
    // The descriptor is released even when close reports an error (a late
    // write error on a network file system, for instance).
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return LastError();
    return {};
  }

  // rename never follows a link at the new name: the link itself is
  // replaced. Without leave to replace, the kernel's no-replace rename, or
  // where a file system lacks it a hard link, which cannot replace either.
  std::error_code Rename() override {
    if (nameless_) return LinkInPlace();
    if (replace_) {
      if (::renameat(folder_, tempName_.c_str(), folder_, finalName_.c_str()) != 0)
        return LastError();
    } else if (RenameNoReplace() != 0) {
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return LastError();
      if (::linkat(folder_, tempName_.c_str(), folder_, finalName_.c_str(), 0) != 0)
        return LastError();
      ::unlinkat(folder_, tempName_.c_str(), 0);
    }
    renamed_ = true;
    pendingFiles.Disarm(slot_);
    // Makes the rename itself durable; a failure here loses nothing.
    if (syncFolder_) ::fsync(folder_);
    return {};
  }

  // The file without a name gets the final one. A file that took that name
  // since the output was created is replaced only with leave to, by a link
  // under a temporary name renamed over it.
  std::error_code LinkInPlace() {
    if (LinkNameless(fd_, folder_, finalName_.c_str()) != 0 &&
        !(errno == EEXIST && replace_ && LinkOver() == 0))
      return LastError();
    renamed_ = true;
    // The close comes after the link; should it report a late error, the
    // name is taken back, so that no file that may be incomplete stays.
    struct stat linked {};
    const bool known = ::fstat(fd_, &linked) == 0;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const std::error_code error = LastError();
      struct stat there {};
      if (known && ::fstatat(folder_, finalName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          there.st_dev == linked.st_dev && there.st_ino == linked.st_ino)
        ::unlinkat(folder_, finalName_.c_str(), 0);
      return error;
    }
    if (syncFolder_) ::fsync(folder_);
    return {};
  }

  int LinkOver() {
    std::uint64_t random = RandomSeed();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temp = TemporaryName(finalName_, NextRandom(random));
      // Entered before it exists, so that no signal can come between.
      int slot = pendingFiles.Arm(folder_, temp.c_str(), temp.size());
      if (LinkNameless(fd_, folder_, temp.c_str()) != 0) {
        const int failure = errno;
        pendingFiles.Disarm(slot);
        if (failure == EEXIST) continue;
        errno = failure;
        return -1;
      }
      const int renamed = ::renameat(folder_, temp.c_str(), folder_, finalName_.c_str());
      const int failure = errno;
      if (renamed != 0) ::unlinkat(folder_, temp.c_str(), 0);
      pendingFiles.Disarm(slot);
      errno = failure;
      return renamed;
    }
    errno = EEXIST;
    return -1;
  }

  void WriteHeld(std::error_code& error) {
    if (heldCount_ == 0) return;
    WriteFd(fd_, held_, heldCount_, error);
    heldCount_ = 0;
  }

  // The mode the temporary file was created with.
  std::uint32_t CurrentMode() const {
    struct stat created {};
    return ::fstat(fd_, &created) == 0 ? static_cast<std::uint32_t>(created.st_mode & 07777) : 0600;
  }

  int RenameNoReplace() const {
#ifdef RENAME_NOREPLACE
    return ::renameat2(folder_, tempName_.c_str(), folder_, finalName_.c_str(), RENAME_NOREPLACE);
#else
    errno = ENOSYS;  // a C library without it (WebAssembly's): the hard-link way
    return -1;
#endif
  }

  void Discard() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (!renamed_ && !removed_ && !nameless_) {
      ::unlinkat(folder_, tempName_.c_str(), 0);
      removed_ = true;
    }
    pendingFiles.Disarm(slot_);
  }

 private:
  int fd_;
  int folder_;  // the final name's folder, held open so that no rename of a
                // folder on the path can send the file elsewhere
  std::string tempName_;
  std::string finalName_;
  std::optional<std::uint32_t> mode_;  // what the file gets; none: the folder decides
  bool replace_;
  bool nameless_;
  int slot_ = -1;
  std::optional<FileOwner> owner_;
  std::optional<std::int64_t> mtimeNs_;
  bool renamed_ = false;
  bool removed_ = false;
  std::uint8_t held_[16];  // a few bytes written, not yet passed on
  std::size_t heldCount_ = 0;
};

// Eight bytes from the kernel. std::random_device took 20 us per output here
// (its set-up was 6 % of packing 20,000 small files); getentropy is one call.
std::uint64_t RandomSeed() {
  std::uint64_t seed = 0;
  if (::getentropy(&seed, sizeof seed) == 0) return seed;
  // No entropy source: the names need only differ, O_EXCL does the rest.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<std::uint64_t>(::getpid());
}

// The next of a sequence of names after a clash (splitmix64's step).
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The descriptor and name a FileAt is looked up by: its folder's, or the
// current folder's for a path.
int FolderFd(const FileAt& file) {
  return file.folder ? static_cast<int>(file.folder->NativeHandle()) : AT_FDCWD;
}

// A file without a name in `folder`, or -1 where that cannot be had (no
// O_TMPFILE in the kernel or the file system, no way to link it later).
int OpenNameless(int folder) {
#if defined(O_TMPFILE) && defined(__linux__)
  // Linking it needs /proc; asked once, as that does not come and go.
  static const bool linkable = ::access("/proc/self/fd", F_OK) == 0;
  if (linkable) return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0600);
#else
  static_cast<void>(folder);
#endif
  return -1;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::error_code Stat(const FileAt& file, FileInfo& info) override {
    if (auto error = CheckFileAt(file)) return error;
    struct stat st {};
    if (::fstatat(FolderFd(file), file.name.c_str(), &st, 0) != 0) return LastError();
    info = InfoOf(st);
    return {};
  }

  std::error_code OpenInput(const FileAt& file, const SourceOptions& rules,
                            std::unique_ptr<InputFile>& input) override {
    if (auto error = CheckFileAt(file)) return error;
    const int at = FolderFd(file);
    const char* const name = file.name.c_str();
    // O_NONBLOCK: opening a pipe must not wait for a writer before it is refused.
    const int fd = ::openat(
        at, name,
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (rules.followSourceLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      // O_NOFOLLOW's ELOOP means a link at the name itself.
      struct stat st {};
      if (errno == ELOOP && !rules.followSourceLink &&
          ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return make_error_code(FileError::SymbolicLink);
      return LastError();
    }
    struct stat st {};
    std::error_code error;
    if (::fstat(fd, &st) != 0) {
      error = LastError();
    } else if (rules.sourceIdentity && InfoOf(st).id != *rules.sourceIdentity) {
      error = make_error_code(FileError::SourceChanged);
    } else if (S_ISDIR(st.st_mode)) {
      error = std::make_error_code(std::errc::is_a_directory);
    } else if (!S_ISREG(st.st_mode)) {
      error = make_error_code(FileError::NotRegularFile);
    } else if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
      error = LastError();
    }
    if (error) {
      ::close(fd);
      return error;
    }
    input = std::make_unique<PosixInputFile>(fd, InfoOf(st));
    return {};
  }

  std::error_code CreateOutput(const FileAt& final, bool replace,
                               std::unique_ptr<OutputFile>& output) override {
    if (auto error = CheckFileAt(final)) return error;
    // Everything from here on is relative to the folder, opened once: the
    // one held, or the one the path names.
    int folder = -1;
    std::string base;
    if (final.folder) {
      base = final.name;
      folder = ::fcntl(FolderFd(final), F_DUPFD_CLOEXEC, 0);
    } else {
      const std::string& path = final.name;
      const auto slash = path.rfind('/');
      const std::string folderPath = slash == std::string::npos ? "."
                                     : slash == 0               ? "/"
                                                                : path.substr(0, slash);
      base = slash == std::string::npos ? path : path.substr(slash + 1);
      if (base.empty() || base == "." || base == "..")
        return std::make_error_code(std::errc::is_a_directory);
      folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder < 0) return LastError();
    if (base == "." || base == "..") {
      ::close(folder);
      return std::make_error_code(std::errc::is_a_directory);
    }
    std::error_code error = CreateIn(folder, base, replace, output);
    if (error) ::close(folder);
    return error;
  }

 private:
  // Creates the temporary file in `folder`, which the new file then owns.
  static std::error_code CreateIn(int folder, const std::string& base, bool replace,
                                  std::unique_ptr<OutputFile>& file) {
    // A name the folder cannot hold would fail only at the rename, after
    // all the work. A temporary name at least as long proves that it fits
    // once it is created, so the file system is asked only for a name cut
    // short in its temporary one.
    if (base.size() > TemporaryNameKeeps) {
      const long nameMax = ::fpathconf(folder, _PC_NAME_MAX);
      if (nameMax > 0 && base.size() > static_cast<std::size_t>(nameMax))
        return std::make_error_code(std::errc::filename_too_long);
    }
    // The name itself, not what a link there points at.
    struct stat st {};
    const bool exists = ::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    // Renaming over a device or a pipe would replace it rather than write to it.
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return make_error_code(FileError::NotRegularFile);
    if (exists && !replace) return std::make_error_code(std::errc::file_exists);
    std::optional<std::uint32_t> mode;
    if (exists && S_ISREG(st.st_mode))
      mode = static_cast<std::uint32_t>(st.st_mode) & PermissionBits;

    // A new name: a file without one until it is complete, where the kernel
    // and the file system offer it. No name to choose, to clash or to leave
    // behind, whatever ends the process; private from the start, and the
    // folder's default ACL applies as to any file created there.
    if (!exists) {
      const int fd = OpenNameless(folder);
      if (fd >= 0) {
        file = std::make_unique<PosixOutputFile>(fd, folder, std::string(), base, mode, replace);
        return {};
      }
    }

    std::uint64_t random = RandomSeed();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string temp = TemporaryName(base, NextRandom(random));
      // Private from the start: the data may be that of a private file. The
      // final mode comes once the file is complete.
      const int fd =
          ::openat(folder, temp.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return LastError();
      }
      file = std::make_unique<PosixOutputFile>(fd, folder, std::move(temp), base, mode, replace);
      return {};
    }
    return std::make_error_code(std::errc::file_exists);
  }
};

// Standard input and output: plain descriptors, never closed here.
class FdReadStream final : public ReadStream {
 public:
  FdReadStream(int fd, std::function<bool()> stopWaiting)
      : fd_(fd), stopWaiting_(std::move(stopWaiting)) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    if (!stopWaiting_) return ReadFd(fd_, buffer, count, error);
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, count);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR || stopWaiting_()) {
        error = LastError();
        return 0;
      }
    }
  }

 private:
  int fd_;
  std::function<bool()> stopWaiting_;
};

class FdWriteStream final : public WriteStream {
 public:
  explicit FdWriteStream(int fd) : fd_(fd) {}
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    WriteFd(fd_, buffer, count, error);
  }

 private:
  int fd_;
};

// A file without a name, written at its end and read back from its start
// at offsets of the reader's own.
class PosixScratchFile final : public ScratchFile {
 public:
  explicit PosixScratchFile(int fd) : fd_(fd) {}
  ~PosixScratchFile() override { ::close(fd_); }
  PosixScratchFile(const PosixScratchFile&) = delete;
  PosixScratchFile& operator=(const PosixScratchFile&) = delete;

  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    WriteFd(fd_, buffer, count, error);
    if (!error) size_ += count;
  }
  std::unique_ptr<ReadStream> Reader() override;

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

class ScratchReader final : public ReadStream {
 public:
  ScratchReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset_));
      if (n >= 0) {
        offset_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) {
        error = LastError();
        return 0;
      }
    }
  }
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
};

std::unique_ptr<ReadStream> PosixScratchFile::Reader() {
  return std::make_unique<ScratchReader>(fd_, size_);
}

}  // namespace

FileSystem& NativeFileSystem() {
  static PosixFileSystem fileSystem;  // stateless
  return fileSystem;
}

}  // namespace vantrel::detail

namespace vantrel {

std::unique_ptr<ReadStream> StandardInput() {
  return std::make_unique<detail::FdReadStream>(STDIN_FILENO, nullptr);
}
std::unique_ptr<ReadStream> StandardInput(std::function<bool()> stopWaiting) {
  return std::make_unique<detail::FdReadStream>(STDIN_FILENO, std::move(stopWaiting));
}
std::unique_ptr<WriteStream> StandardOutput() {
  return std::make_unique<detail::FdWriteStream>(STDOUT_FILENO);
}

std::unique_ptr<ScratchFile> ScratchFile::Create(std::error_code& error) {
  std::error_code folderError;
  std::filesystem::path folder = std::filesystem::temp_directory_path(folderError);
  if (folderError) folder = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  // A file without a name: nothing to remove, whatever ends the process.
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // A file system without O_TMPFILE: a name, removed at once.
    std::string name = (folder / "vantrel-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    error = detail::LastError();
    return nullptr;
  }
  return std::make_unique<detail::PosixScratchFile>(fd);
}

void RemovePendingTemporaryFiles() noexcept {
  detail::pendingFiles.RemoveAll([](int folder, const char* name) { ::unlinkat(folder, name, 0); });
}

}  // namespace vantrel

// ---- Folders held open -------------------------------------------------------

namespace vantrel {

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  return FileKind::Other;
}

FileKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::Regular;
    case DT_DIR:
      return FileKind::Folder;
    case DT_LNK:
      return FileKind::SymbolicLink;
    case DT_UNKNOWN:
      return FileKind::Unknown;
    default:
      return FileKind::Other;
  }
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

void detail::CloseFolderHandle(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}

Folder Folder::Open(const std::string& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = detail::LastError();
    if (fd >= 0) ::close(fd);
    return {};
  }
  return Folder(fd, IdentityOf(st));
}

Folder Folder::OpenFolder(const std::string& name, std::error_code& error) const {
  error = detail::CheckFileAt(FileAt(*this, name));
  if (error) return {};
  const int at = static_cast<int>(handle_);
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) {
    // A link fails with ELOOP, or with ENOTDIR on some systems.
    error = detail::LastError();
    if ((errno == ELOOP || errno == ENOTDIR) &&
        ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      error = make_error_code(FileError::SymbolicLink);
    return {};
  }
  if (::fstat(fd, &st) != 0) {
    error = detail::LastError();
    ::close(fd);
    return {};
  }
  return Folder(fd, IdentityOf(st));
}

std::error_code Folder::Stat(const std::string& name, bool followLink, FileStatus& status) const {
  if (auto error = detail::CheckFileAt(FileAt(*this, name))) return error;
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st,
                followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return detail::LastError();
  status.kind = KindOfMode(st.st_mode);
  status.identity = IdentityOf(st);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.links = static_cast<std::uint64_t>(st.st_nlink);
  return {};
}

std::error_code Folder::List(std::vector<Entry>& entries) const {
  entries.clear();
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  // A descriptor of its own: the listing moves its position, which a
  // duplicate would share.
  const int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::LastError();
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const std::error_code error = detail::LastError();
    ::close(fd);
    return error;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
      entries.push_back({name, KindOfType(entry->d_type)});
    errno = 0;
  }
  const std::error_code error = errno != 0 ? detail::LastError() : std::error_code{};
  ::closedir(listing);
  return error;
}

std::error_code Folder::Remove(const std::string& name, const FileIdentity& identity) const {
  if (auto error = detail::CheckFileAt(FileAt(*this, name))) return error;
  const int at = static_cast<int>(handle_);
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return detail::LastError();
  if (IdentityOf(st) != identity) return make_error_code(FileError::SourceChanged);
  if (::unlinkat(at, name.c_str(), 0) != 0) return detail::LastError();
  return {};
}

std::error_code Folder::Sync() const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::fsync(static_cast<int>(handle_)) != 0) return detail::LastError();
  return {};
}

}  // namespace vantrel
