// POSIX implementation of platform.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform.h"

namespace vantrel::cli::platform {

namespace {

std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

extern "C" void OnSignal(int signal) {
  int expected = 0;
  if (!caughtSignal.compare_exchange_strong(expected, signal)) {
    // The user insists: stop now, with the usual status for the signal.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

int FdOf(StdStream stream) {
  switch (stream) {
    case StdStream::Input:
      return STDIN_FILENO;
    case StdStream::Output:
      return STDOUT_FILENO;
    case StdStream::Error:
      return STDERR_FILENO;
  }
  return -1;
}

class StandardInputStream final : public ReadStream {
 public:
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, count);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR || caughtSignal.load() != 0) {
        error = {errno, std::generic_category()};
        return 0;
      }
    }
  }
  std::optional<std::uint64_t> Size() const override { return StandardInputFileSize(); }
};

}  // namespace

std::vector<std::string> StartUp(int argc, char** argv) {
  return {argv, argv + argc};  // names are bytes here, UTF-8 by convention
}

bool IsTerminal(StdStream stream) {
  return ::isatty(FdOf(stream)) == 1;
}

int TerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read of a pipe must return
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int CaughtSignal() {
  return caughtSignal.load();
}

int ExitStatusForSignal(int signal) {
  return 128 + signal;
}

std::optional<std::uint64_t> StandardOutputOffset() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Under O_APPEND every write, pwrite too, goes to the end.
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return std::nullopt;
  const off_t position = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (position < 0) return std::nullopt;
  return static_cast<std::uint64_t>(position);
}

std::error_code WriteStandardOutputAt(std::uint64_t offset, const void* data, std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::pwrite(STDOUT_FILENO, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {n < 0 ? errno : EIO, std::generic_category()};
    p += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::error_code TruncateStandardOutput(std::uint64_t offset) {
  if (::ftruncate(STDOUT_FILENO, static_cast<off_t>(offset)) != 0 ||
      ::lseek(STDOUT_FILENO, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

std::optional<std::uint64_t> StandardInputFileSize() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t position = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (position < 0 || position > st.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size - position);
}

std::unique_ptr<ReadStream> OpenStandardInput() {
  return std::make_unique<StandardInputStream>();
}

std::FILE* OpenForReading(const std::string& path, std::error_code& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) error = {errno, std::generic_category()};
  return file;
}

std::FILE* CreatePrivateTemporaryFile(std::string& path, std::error_code& error) {
  std::error_code folderError;
  std::filesystem::path folder = std::filesystem::temp_directory_path(folderError);
  if (folderError) folder = "/tmp";
  std::string name = (folder / "vantrel-XXXXXX").string();
  const int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w+b");
  if (!file) {
    error = {errno, std::generic_category()};
    ::close(fd);
    ::unlink(name.c_str());
    return nullptr;
  }
  path = std::move(name);
  return file;
}

}  // namespace vantrel::cli::platform
