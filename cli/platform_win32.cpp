// Windows implementation of platform.h.
//
// Names are UTF-8 inside the tool, as on every system; they meet Windows as
// UTF-16 through the wide-character functions, so that every name a user has
// can be given on the command line and opened, whatever the code page.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "names.h"
#include "platform.h"

namespace vantrel::cli::platform {

namespace {

std::atomic<int> caughtSignal{0};
UINT savedConsoleOutputCodePage = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  int expected = 0;
  // The user insists: the next handler, the system's, ends the process, but
  // not before the files being written are gone.
  if (!caughtSignal.compare_exchange_strong(expected, signal)) {
    RemovePendingTemporaryFiles();
    return FALSE;
  }
  // A read waiting for a pipe or the console gives up.
  ::CancelIoEx(::GetStdHandle(STD_INPUT_HANDLE), nullptr);
  // After a console close, logoff or shutdown the system ends the process as
  // soon as this returns; waiting gives the work its time to clean up (the
  // system allows a few seconds). The process's exit ends this thread.
  if (signal == SIGTERM) ::Sleep(INFINITE);
  return TRUE;
}

HANDLE HandleOf(StdStream stream) {
  switch (stream) {
    case StdStream::Input:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Output:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::Error:
      return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

std::error_code LastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// The arguments after the program's name as the C run-time splits the
// command line, each with whether it holds a '*' or '?' outside quotes:
// those are patterns, the quoted ones names.
struct Argument {
  std::wstring text;
  bool pattern = false;
};

std::vector<Argument> SplitArguments(const wchar_t* line) {
  // The program's name runs to the next space, or within quotes.
  if (*line == L'"') {
    for (++line; *line && *line != L'"'; ++line) {
    }
    if (*line) ++line;
  } else {
    for (; *line && *line != L' ' && *line != L'\t'; ++line) {
    }
  }
  std::vector<Argument> args;
  for (;;) {
    while (*line == L' ' || *line == L'\t') ++line;
    if (!*line) return args;
    Argument arg;
    bool quoted = false;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'\\') {
        // Backslashes are themselves, unless a quote follows: then each two
        // are one, and an odd one makes the quote a character.
        std::size_t slashes = 0;
        for (; *line == L'\\'; ++line) ++slashes;
        if (*line != L'"') {
          arg.text.append(slashes, L'\\');
          continue;
        }
        arg.text.append(slashes / 2, L'\\');
        if (slashes % 2 == 1) {
          arg.text += L'"';
          ++line;
        }
        continue;
      }
      if (*line == L'"') {
        // Two quotes within quotes stand for one.
        if (quoted && line[1] == L'"') {
          arg.text += L'"';
          line += 2;
        } else {
          quoted = !quoted;
          ++line;
        }
        continue;
      }
      if (!quoted && (*line == L'*' || *line == L'?')) arg.pattern = true;
      arg.text += *line++;
    }
    args.push_back(std::move(arg));
  }
}

// The names a pattern matches in its folder, as the C run-time's globbing
// gives them (its folder part kept, "." and ".." left out), in order; none
// when nothing matches, and the pattern then stays as it was given.
std::vector<std::wstring> Expand(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  const std::size_t cut = pattern.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
  // Wildcards in a folder's name are not expanded.
  if (folder.find_first_of(L"*?") != std::wstring::npos) return names;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(folder + name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> StartUp(int, char**) {
  // The run-time would write "\r\n" for each "\n" of a message or a listing.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Names in messages are UTF-8; a console shows them right only in that code
  // page. The console is shared with the shell, so it gets its own back.
  if (const UINT codePage = ::GetConsoleOutputCP(); codePage != 0 && codePage != CP_UTF8) {
    savedConsoleOutputCodePage = codePage;
    ::SetConsoleOutputCP(CP_UTF8);
    std::atexit([] { ::SetConsoleOutputCP(savedConsoleOutputCodePage); });
  }

  // main's argv holds the names in the ANSI code page, with '?' for whatever
  // it cannot spell; the wide command line holds them as they are.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) throw std::system_error(LastError(), "cannot read the command line");
  std::vector<std::string> args;
  try {
    if (count > 0) args.push_back(NameOf(std::filesystem::path(wide[0])));
  } catch (...) {
    ::LocalFree(wide);
    throw;
  }
  ::LocalFree(wide);
  // cmd.exe hands "*.pak" on as it is: the program expands it, as the C
  // run-time's globbing does; a quoted one is a name.
  for (const Argument& arg : SplitArguments(::GetCommandLineW())) {
    const std::vector<std::wstring> matches =
        arg.pattern ? Expand(arg.text) : std::vector<std::wstring>{};
    if (matches.empty()) {
      args.push_back(NameOf(std::filesystem::path(arg.text)));
    } else {
      for (const std::wstring& match : matches)
        args.push_back(NameOf(std::filesystem::path(match)));
    }
  }
  return args;
}

bool IsTerminal(StdStream stream) {
  // Only a console has a console mode. _isatty would also take NUL and other
  // character devices for a terminal.
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void InstallSignalHandlers() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int CaughtSignal() {
  return caughtSignal.load();
}

int ExitStatusForSignal(int signal) {
  return 128 + signal;  // what shells report, 130 for Ctrl-C
}

// Windows has no signal to end by: the status is what shells report.
void EndWithSignal(int signal) {
  RemovePendingTemporaryFiles();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(ExitStatusForSignal(signal));
}

namespace {

// Whether writes through `handle` go where its position is: a handle opened
// with FILE_APPEND_DATA but not FILE_WRITE_DATA appends every write, at any
// offset asked for. Only the kernel's NtQueryInformationFile tells the
// access a handle was opened with; whatever cannot ask counts as appending.
bool WritesAtItsPosition(HANDLE handle) {
  struct StatusBlock {
    union {
      LONG status;
      void* pointer;
    };
    ULONG_PTR information;
  };
  using Query = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
  constexpr int FileAccessInformation = 8;
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto query = ntdll ? reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
                                 ::GetProcAddress(ntdll, "NtQueryInformationFile")))
                           : nullptr;
  if (!query) return false;
  StatusBlock status{};
  ACCESS_MASK access = 0;
  if (query(handle, &status, &access, sizeof access, FileAccessInformation) < 0) return false;
  return (access & FILE_WRITE_DATA) != 0;
}

std::error_code MoveStandardOutput(HANDLE handle, std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

}  // namespace

std::optional<std::uint64_t> StandardOutputOffset() {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      ::GetFileType(handle) != FILE_TYPE_DISK || !WritesAtItsPosition(handle)) {
    return std::nullopt;
  }
  // Anything printed through the C run-time goes first.
  std::fflush(stdout);
  LARGE_INTEGER zero{}, position{};
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return std::nullopt;
  return static_cast<std::uint64_t>(position.QuadPart);
}

std::error_code WriteStandardOutputAt(std::uint64_t offset, const void* data, std::size_t count) {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  LARGE_INTEGER zero{}, end{};
  if (!::SetFilePointerEx(handle, zero, &end, FILE_CURRENT)) return LastError();
  std::error_code error = MoveStandardOutput(handle, offset);
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (!error && count > 0) {
    DWORD put = 0;
    if (!::WriteFile(handle, p, static_cast<DWORD>(count), &put, nullptr)) {
      error = LastError();
    } else if (put == 0) {
      error = {static_cast<int>(ERROR_WRITE_FAULT), std::system_category()};
    }
    p += put;
    count -= put;
  }
  // The position goes back to the end of what was written, as pwrite leaves it.
  const std::error_code back = MoveStandardOutput(handle, static_cast<std::uint64_t>(end.QuadPart));
  return error ? error : back;
}

std::error_code TruncateStandardOutput(std::uint64_t offset) {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (std::error_code error = MoveStandardOutput(handle, offset)) return error;
  if (!::SetEndOfFile(handle)) return LastError();
  return {};
}

std::optional<std::uint64_t> StandardInputFileSize() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size, position, zero{};
  if (!::GetFileSizeEx(handle, &size) ||
      !::SetFilePointerEx(handle, zero, &position, FILE_CURRENT) ||
      position.QuadPart > size.QuadPart) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart - position.QuadPart);
}

std::optional<FileIdentity> StandardInputIdentity() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION data;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &data))
    return std::nullopt;
  return FileIdentity{data.dwVolumeSerialNumber,
                      (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
}

// Handles are limited by memory alone.
std::uint64_t OpenFileLimit() {
  return std::uint64_t{1} << 20;
}

bool IsNotFound(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return true;
  return error.category() == std::system_category() &&
         (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND);
}

// Windows has no names for descriptors, and its devices (NUL, CON) are
// refused as outputs by the library: only "-" stands for standard output.
std::optional<int> DescriptorOf(const std::string& name) {
  if (name == "-") return 1;
  return std::nullopt;
}

bool IsDeviceOrPipe(const Folder&, const std::string&, bool& holdsData) {
  holdsData = false;
  return false;
}

bool IsTerminalDescriptor(int fd) {
  if (fd == 1) return IsTerminal(StdStream::Output);
  if (fd == 2) return IsTerminal(StdStream::Error);
  return false;
}

std::unique_ptr<WriteStream> DescriptorStream(int) {
  return vantrel::StandardOutput();
}

std::unique_ptr<WriteStream> OpenForWritingInto(const Folder&, const std::string&,
                                                std::error_code& error) {
  error = std::make_error_code(std::errc::not_supported);
  return nullptr;
}

// The library refuses names too long before any work; whether a folder may
// be written is up to its access rules, known only by trying.
std::error_code OutputPlaceProblem(const Folder&, const std::string&) {
  return {};
}

}  // namespace vantrel::cli::platform
