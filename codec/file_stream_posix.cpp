// The file layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "file_stream.h"

namespace vantrel::detail {

namespace {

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
  PosixOutputFile(int fd, std::string tempPath, std::string finalPath)
      : fd_(fd), tempPath_(std::move(tempPath)), finalPath_(std::move(finalPath)) {}

  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(tempPath_.c_str());
  }

  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    WriteFd(fd_, buffer, count, error);
  }

  void SetMode(std::uint32_t mode) override { mode_ = mode; }
  void SetModificationTime(std::int64_t mtimeNs) override { mtimeNs_ = mtimeNs; }

  std::error_code Commit() override {
    if (mode_ && ::fchmod(fd_, static_cast<mode_t>(*mode_)) != 0) return LastError();
    if (mtimeNs_) {
      const struct timespec times[2] = {{0, UTIME_OMIT},
                                        {static_cast<time_t>(*mtimeNs_ / 1'000'000'000),
                                         static_cast<long>(*mtimeNs_ % 1'000'000'000)}};
      if (::futimens(fd_, times) != 0) return LastError();
    }
    // The data must be on the disk before the name points at it, or a crash
    // could leave an empty file where the old one was.
    if (::fsync(fd_) != 0) return LastError();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return LastError();
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return LastError();
    committed_ = true;
    SyncFolder();
    return {};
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
  std::optional<std::uint32_t> mode_;
  std::optional<std::int64_t> mtimeNs_;
  bool committed_ = false;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::error_code Stat(const std::string& path, FileInfo& info) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LastError();
    info = InfoOf(st);
    return {};
  }

  std::error_code OpenInput(const std::string& path, std::unique_ptr<InputFile>& file) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return LastError();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const auto error = LastError();
      ::close(fd);
      return error;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                 : make_error_code(FileErrc::NotRegularFile);
    }
    file = std::make_unique<PosixInputFile>(fd, InfoOf(st));
    return {};
  }

  std::error_code CreateOutput(const std::string& finalPath,
                               std::unique_ptr<OutputFile>& file) override {
    // A hidden name in the same folder, so that the final rename stays on one
    // file system and cannot be half done.
    const auto slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
      std::string temp = folder + "." + base + "." + suffix + ".tmp";
      // 0666 lets the umask decide a new file's permissions, as for any new file.
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return LastError();
      }
      auto output = std::make_unique<PosixOutputFile>(fd, std::move(temp), finalPath);
      struct stat st {};
      if (::stat(finalPath.c_str(), &st) == 0) output->SetMode(st.st_mode & 07777);
      file = std::move(output);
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
