// POSIX implementation of platform.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform.h"

namespace vantrel::cli::platform {

namespace {

std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

// The signals that stop the work: every one whose default ends the process
// and that comes from outside. The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) and SIGABRT mean a bug and keep their default, so that
// the core shows where it happened.
const std::vector<int>& StopSignals() {
  static const std::vector<int> signals = [] {
    std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGPIPE,   SIGALRM,
                             SIGTERM, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
#ifdef __linux__
    // Elsewhere SIGIO is ignored by default, and the others do not exist.
    list.push_back(SIGIO);  // SIGPOLL is the same
    list.push_back(SIGPWR);
#ifdef SIGSTKFLT
    list.push_back(SIGSTKFLT);
#endif
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    // Not constants: the C library keeps the first few for itself.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) list.push_back(signal);
#endif
    return list;
  }();
  return signals;
}

extern "C" void OnSignal(int signal) {
  int expected = 0;
  if (!caughtSignal.compare_exchange_strong(expected, signal)) {
    // The user insists: stop now, but not before the files being written
    // are gone. The other signals are held while this runs (sa_mask).
    RemovePendingTemporaryFiles();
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
  for (const int signal : StopSignals()) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read of a pipe must return
  // One call per signal, not a look first and then a second: a script's
  // background job starts with SIGINT and SIGQUIT ignored, nohup ignores
  // SIGHUP, and a caller that ignores SIGPIPE wants a write error instead,
  // so what the caller ignored is put back. Meanwhile the signals are held,
  // and putting back SIG_IGN drops one that came: it stays ignored. (46
  // look-ups were a tenth of the calls of a start.)
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &action.sa_mask, &before);
  for (const int signal : StopSignals()) {
    struct sigaction inherited {};
    if (::sigaction(signal, &action, &inherited) == 0 && (inherited.sa_flags & SA_SIGINFO) == 0 &&
        inherited.sa_handler == SIG_IGN)
      ::sigaction(signal, &inherited, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

int CaughtSignal() {
  return caughtSignal.load();
}

int ExitStatusForSignal(int signal) {
  return 128 + signal;
}

void EndWithSignal(int signal) {
  RemovePendingTemporaryFiles();
  std::fflush(stdout);
  std::fflush(stderr);
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // A signal whose default is not to end the process (none of ours): exit
  // with the status a shell would show.
  std::_Exit(ExitStatusForSignal(signal));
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

std::optional<FileIdentity> StandardInputIdentity() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

class FdWriteStream final : public WriteStream {
 public:
  FdWriteStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdWriteStream() override {
    if (owned_) ::close(fd_);
  }
  FdWriteStream(const FdWriteStream&) = delete;
  FdWriteStream& operator=(const FdWriteStream&) = delete;
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
      const ssize_t n = ::write(fd_, p, count);
      if (n < 0) {
        if (errno == EINTR && caughtSignal.load() == 0) continue;
        error = LastError();
        return;
      }
      p += n;
      count -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::uint64_t OpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::uint64_t{1} << 20;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool IsNotFound(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

std::optional<int> DescriptorOf(const std::string& name) {
  if (name == "-" || name == "/dev/stdout") return STDOUT_FILENO;
  if (name == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0 || name.size() == length || name.size() > length + 9)
      continue;
    int fd = 0;
    for (std::size_t i = length; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      fd = fd * 10 + (name[i] - '0');
    }
    return fd;
  }
  return std::nullopt;
}

bool IsDeviceOrPipe(const Folder& folder, const std::string& name, bool& holdsData) {
  struct stat st {};
  if (::fstatat(static_cast<int>(folder.NativeHandle()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
      0)
    return false;
  holdsData = S_ISBLK(st.st_mode);
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode);
}

bool IsTerminalDescriptor(int fd) {
  return ::isatty(fd) == 1;
}

std::unique_ptr<WriteStream> DescriptorStream(int fd) {
  return std::make_unique<FdWriteStream>(fd, false);
}

std::unique_ptr<WriteStream> OpenForWritingInto(const Folder& folder, const std::string& name,
                                                std::error_code& error) {
  // O_NOFOLLOW: planning saw the device itself, and so it must stay; a
  // regular file swapped in at the name is not written into either.
  const int fd = ::openat(static_cast<int>(folder.NativeHandle()), name.c_str(),
                          O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = LastError();
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    error = make_error_code(FileError::SourceChanged);
    return nullptr;
  }
  return std::make_unique<FdWriteStream>(fd, true);
}

std::error_code OutputPlaceProblem(const Folder& folder, const std::string& name) {
  const int fd = static_cast<int>(folder.NativeHandle());
  // The files of a walk come folder by folder: the last folder that passed
  // is not asked again (2 of the 33 calls per small file). This is only the
  // early refusal; creating the output still fails on its own if the folder
  // changed since.
  thread_local FileIdentity passedFolder;
  thread_local long passedNameMax = -2;  // -2: none passed yet
  long nameMax = passedNameMax;
  if (passedNameMax == -2 || folder.Identity() != passedFolder) {
    nameMax = ::fpathconf(fd, _PC_NAME_MAX);
    // The effective IDs decide, as they do when the file is created.
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      passedNameMax = -2;
      return LastError();
    }
    passedFolder = folder.Identity();
    passedNameMax = nameMax;
  }
  if (nameMax > 0 && name.size() > static_cast<std::size_t>(nameMax))
    return std::make_error_code(std::errc::filename_too_long);
  return {};
}

}  // namespace vantrel::cli::platform
