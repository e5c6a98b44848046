// The file layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "file_stream.h"

namespace vantrel::detail {

namespace {

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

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

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, const FileInfo& info) : fd_(fd), info_(info) {}
  ~PosixInputFile() override { ::close(fd_); }
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    return ReadFd(fd_, buffer, count, error);
  }
  const FileInfo& Info() const override { return info_; }

 private:
  int fd_;
  FileInfo info_;
};

class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string tempPath, std::string finalPath, std::uint32_t mode,
                  std::uint32_t currentMode, std::optional<FileOwner> owner)
      : fd_(fd),
        tempPath_(std::move(tempPath)),
        finalPath_(std::move(finalPath)),
        mode_(mode),
        currentMode_(currentMode),
        owner_(owner) {}

  ~PosixOutputFile() override { Discard(); }

  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    WriteFd(fd_, buffer, count, error);
  }

  void SetMode(std::uint32_t mode) override { mode_ = mode; }
  void SetModificationTime(std::int64_t mtimeNs) override { mtimeNs_ = mtimeNs; }

  std::error_code Sync() override {
    // The file being replaced keeps its owner, as when it is written in place.
    // Only root can give a file away; for anyone else this is a no-op or fails
    // harmlessly, so the result is not checked.
    const bool chowned = owner_ && ::fchown(fd_, owner_->uid, owner_->gid) == 0;
    // Changing the owner clears set-user-ID bits, so the mode comes after. A
    // mode that is already right is not set again: some file systems (FAT)
    // refuse every change.
    if (mode_ != currentMode_ || (chowned && (mode_ & 06000))) {
      if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) return LastError();
      currentMode_ = mode_;
    }
    if (mtimeNs_) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, SplitTime(*mtimeNs_)};
      if (::futimens(fd_, times) != 0) return LastError();
    }
    // owner_ is set when the output replaces a file.
    if ((syncAlways_ || owner_) && ::fsync(fd_) != 0) return LastError();
    return {};
  }

  std::error_code Close() override {
    // The descriptor is released even when close reports an error (a late
    // write error on a network file system, for instance).
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return LastError();
    return {};
  }

  std::error_code Rename() override {
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return LastError();
    renamed_ = true;
    if (syncAlways_) SyncFolder();
    return {};
  }

  void Discard() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (!renamed_ && !removed_) {
      ::unlink(tempPath_.c_str());
      removed_ = true;
    }
  }

 private:
  // Makes the rename itself durable; a failure here loses nothing.
  void SyncFolder() const {
    const auto slash = finalPath_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : finalPath_.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }

  int fd_;
  std::string tempPath_;
  std::string finalPath_;
  std::uint32_t mode_;         // what the file gets
  std::uint32_t currentMode_;  // what it has while it is written
  std::optional<FileOwner> owner_;
  std::optional<std::int64_t> mtimeNs_;
  bool renamed_ = false;
  bool removed_ = false;
};

// Names the temporary file for `base`: hidden, random, and short enough for
// the usual 255-byte limit on a name even when `base` is that long.
std::string TemporaryName(const std::string& base, std::uint64_t random) {
  constexpr std::size_t NameMax = 255;
  constexpr std::size_t Extra = 1 + 1 + 16 + 4;  // "." base "." hex ".tmp"
  std::size_t keep = std::min(base.size(), NameMax - Extra);
  // Cut at a character boundary, so that the name stays valid UTF-8.
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
  std::string name;
  name.reserve(keep + Extra);
  name.append(".").append(base, 0, keep).append(".").append(suffix).append(".tmp");
  return name;
}

std::uint64_t RandomSeed() {
  try {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // No entropy source: the names need only differ, O_EXCL does the rest.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<std::uint64_t>(::getpid());
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  std::error_code Stat(const std::string& path, FileInfo& info) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LastError();
    info = InfoOf(st);
    return {};
  }

  std::error_code OpenInput(const std::string& path, std::unique_ptr<InputFile>& file) override {
    // O_NONBLOCK: opening a pipe must not wait for a writer before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return LastError();
    struct stat st {};
    std::error_code error;
    if (::fstat(fd, &st) != 0) {
      error = LastError();
    } else if (S_ISDIR(st.st_mode)) {
      error = std::make_error_code(std::errc::is_a_directory);
    } else if (!S_ISREG(st.st_mode)) {
      error = make_error_code(FileErrc::NotRegularFile);
    } else if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
      error = LastError();
    }
    if (error) {
      ::close(fd);
      return error;
    }
    file = std::make_unique<PosixInputFile>(fd, InfoOf(st));
    return {};
  }

  std::error_code CreateOutput(const std::string& finalPath,
                               std::unique_ptr<OutputFile>& file) override {
    if (finalPath.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::string target = finalPath;
    struct stat st {};
    if (::lstat(finalPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // A dangling link cannot be resolved; it is then replaced itself.
      if (char* resolved = ::realpath(finalPath.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
      }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    const std::error_code statError = exists ? std::error_code{} : LastError();
    if (exists && S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    // Renaming over a device or a pipe would replace it rather than write to it.
    if (exists && !S_ISREG(st.st_mode)) return make_error_code(FileErrc::NotRegularFile);

    // A hidden name in the same folder, so that the final rename stays on one
    // file system and cannot be half done.
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty())
      return statError ? statError : std::make_error_code(std::errc::is_a_directory);

    std::mt19937_64 random(RandomSeed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string temp = folder + TemporaryName(base, random());
      // 0666 lets the umask decide a new file's permissions, as for any new file.
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return LastError();
      }
      struct stat created {};
      const std::uint32_t newMode =
          ::fstat(fd, &created) == 0 ? static_cast<std::uint32_t>(created.st_mode & 07777) : 0644;
      // Only the owner may read the data until it is in place: the file it
      // replaces may be private, and so may the source whose mode it takes.
      std::uint32_t currentMode = newMode;
      if (::fchmod(fd, static_cast<mode_t>(newMode & 0600)) == 0) currentMode = newMode & 0600;
      std::optional<FileOwner> owner;
      if (exists) owner = FileOwner{st.st_uid, st.st_gid};
      const std::uint32_t mode = exists ? static_cast<std::uint32_t>(st.st_mode & 07777) : newMode;
      file =
          std::make_unique<PosixOutputFile>(fd, std::move(temp), target, mode, currentMode, owner);
      return {};
    }
    return std::make_error_code(std::errc::file_exists);
  }
};

// Standard input and output: plain descriptors, never closed here.
class FdReadStream final : public ReadStream {
 public:
  explicit FdReadStream(int fd) : fd_(fd) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    return ReadFd(fd_, buffer, count, error);
  }

 private:
  int fd_;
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

}  // namespace

FileSystem& NativeFileSystem() {
  static PosixFileSystem fileSystem;  // stateless
  return fileSystem;
}

}  // namespace vantrel::detail

namespace vantrel {

std::unique_ptr<ReadStream> StandardInput() {
  return std::make_unique<detail::FdReadStream>(STDIN_FILENO);
}
std::unique_ptr<WriteStream> StandardOutput() {
  return std::make_unique<detail::FdWriteStream>(STDOUT_FILENO);
}

}  // namespace vantrel
