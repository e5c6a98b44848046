// The file layer on Windows.
//
// Paths arrive as UTF-8 and go to the wide-character (W) functions as UTF-16.
// The byte-string (A) functions take names in the system's ANSI code page,
// which cannot spell most names outside one language: a file called
// "日本.txt" on a Western system could not even be opened through them.
//
// Sharing follows what users of this format expect on Windows: a source is
// opened for reading and others may only read it meanwhile, and an output is
// written under a temporary name that others may only read, then moved over
// the final name in one step.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>

#include "file_stream.h"
#include "pending_files.h"
#include "random_access.h"

namespace vantrel::detail {

namespace {

// The most one ReadFile or WriteFile is asked to move; their counts are DWORDs.
constexpr std::size_t MaxTransfer = std::size_t{1} << 30;

std::error_code Win32Error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

std::error_code LastError() {
  return Win32Error(::GetLastError());
}

// UTF-8 to UTF-16. Bytes that are not UTF-8 and a NUL inside the name are
// refused rather than turned into some other name.
std::error_code Widen(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return Win32Error(ERROR_PATH_NOT_FOUND);
  if (utf8.find('\0') != std::string::npos) return Win32Error(ERROR_INVALID_NAME);
  if (utf8.size() > INT_MAX) return Win32Error(ERROR_FILENAME_EXCED_RANGE);
  const int length = static_cast<int>(utf8.size());
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (n <= 0) return LastError();
  wide.resize(static_cast<std::size_t>(n));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), n) !=
      n) {
    return LastError();
  }
  return {};
}

// FILETIME counts 100 ns steps since 1601-01-01; FileInfo counts ns since 1970.
constexpr std::int64_t EpochAsFileTime = 116'444'736'000'000'000;

std::int64_t NsSinceEpoch(const FILETIME& time) {
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - EpochAsFileTime) * 100;
}

FILETIME FileTimeOf(std::int64_t ns) {
  const auto ticks = static_cast<std::uint64_t>(ns / 100 + EpochAsFileTime);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// Volume serial number and file index name one file whatever path led to it,
// hard links and symbolic links included.
std::error_code InfoOf(HANDLE handle, FileInfo& info) {
  info = {};
  // Devices (CON, NUL) and pipes have no file information; they are simply
  // not regular files.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(handle, &data)) return LastError();
  info.id = {data.dwVolumeSerialNumber,
             (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
  info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.mtimeNs = NsSinceEpoch(data.ftLastWriteTime);
  return {};
}

// Temporary files a console control handler removes when the process ends:
// whole paths, up to a length that the usual paths stay well within.
PendingFiles<wchar_t, 1024> pendingFiles;

// Reads up to `count` bytes; 0 at the end. A pipe whose writer has gone is at
// its end too.
std::size_t ReadHandle(HANDLE handle, void* buffer, std::size_t count, std::error_code& error) {
  DWORD got = 0;
  const auto ask = static_cast<DWORD>(count < MaxTransfer ? count : MaxTransfer);
  if (!::ReadFile(handle, buffer, ask, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE) error = Win32Error(code);
    return 0;
  }
  return got;
}

void WriteHandle(HANDLE handle, const void* buffer, std::size_t count, std::error_code& error) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    DWORD put = 0;
    const auto ask = static_cast<DWORD>(count < MaxTransfer ? count : MaxTransfer);
    if (!::WriteFile(handle, p, ask, &put, nullptr)) {
      error = LastError();
      return;
    }
    if (put == 0) {  // not an error by the book, but nothing would ever move
      error = Win32Error(ERROR_WRITE_FAULT);
      return;
    }
    p += put;
    count -= put;
  }
}

class Win32InputFile final : public InputFile, public RandomAccess {
 public:
  Win32InputFile(HANDLE handle, const FileInfo& info) : handle_(handle), info_(info) {}
  ~Win32InputFile() override { ::CloseHandle(handle_); }
  Win32InputFile(const Win32InputFile&) = delete;
  Win32InputFile& operator=(const Win32InputFile&) = delete;

  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const std::size_t n = ReadHandle(handle_, buffer, count, error);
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
      // A read at an offset moves a synchronous handle's pointer: it is put
      // back below, so that Read goes on where it was.
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + got);
      at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
      DWORD n = 0;
      const auto ask = static_cast<DWORD>(std::min<std::size_t>(count - got, MaxTransfer));
      if (!::ReadFile(handle_, p + got, ask, &n, &at)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_HANDLE_EOF) error = Win32Error(code);
        break;
      }
      if (n == 0) break;
      got += n;
    }
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(position_);
    if (!::SetFilePointerEx(handle_, back, nullptr, FILE_BEGIN) && !error) error = LastError();
    return error ? 0 : got;
  }

 private:
  HANDLE handle_;
  FileInfo info_;
  std::uint64_t position_ = 0;  // files are opened at their start
};

class Win32OutputFile final : public OutputFile {
 public:
  Win32OutputFile(HANDLE handle, std::wstring tempPath, std::wstring finalPath, bool replace)
      : handle_(handle),
        tempPath_(std::move(tempPath)),
        finalPath_(std::move(finalPath)),
        replace_(replace) {
    slot_ = pendingFiles.Arm(0, tempPath_.c_str(), tempPath_.size());
  }

  ~Win32OutputFile() override { Discard(); }
  Win32OutputFile(const Win32OutputFile&) = delete;
  Win32OutputFile& operator=(const Win32OutputFile&) = delete;

  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    WriteHandle(handle_, buffer, count, error);
  }

  // Windows files have no permission bits: a new file gets its folder's
  // access rules, as any new file there would.
  void SetMode(std::uint32_t) override {}
  void SetOwner(std::uint32_t, std::uint32_t) override {}
  void SetModificationTime(std::int64_t mtimeNs) override { mtimeNs_ = mtimeNs; }

  // The data must be on the disk before the name of an existing file points
  // at it, or a crash could leave an empty file where the old one was.
  std::error_code Sync() override {
    if (mtimeNs_) {
      const FILETIME time = FileTimeOf(*mtimeNs_);
      if (!::SetFileTime(handle_, nullptr, nullptr, &time)) return LastError();
    }
    const bool replaces = ::GetFileAttributesW(finalPath_.c_str()) != INVALID_FILE_ATTRIBUTES;
    if ((syncAlways_ || replaces) && !::FlushFileBuffers(handle_)) return LastError();
    return {};
  }

  // The handle is released even when closing reports an error.
  std::error_code Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) return LastError();
    return {};
  }

  // One step that replaces the old file or leaves it as it was. A link or
  // junction at the final name is replaced itself, not followed; without
  // leave to replace, an existing name makes the move fail.
  std::error_code Rename() override {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(tempPath_.c_str(), finalPath_.c_str(), flags)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
      return Win32Error(code);
    }
    renamed_ = true;
    pendingFiles.Disarm(slot_);
    return {};
  }

  void Discard() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
    if (!renamed_ && !removed_) {
      ::DeleteFileW(tempPath_.c_str());
      removed_ = true;
    }
    pendingFiles.Disarm(slot_);
  }

 private:
  HANDLE handle_;
  std::wstring tempPath_;
  std::wstring finalPath_;
  std::optional<std::int64_t> mtimeNs_;
  bool replace_;
  int slot_ = -1;
  bool renamed_ = false;
  bool removed_ = false;
};

// Creates a file that did not exist, named `prefix`, 16 random hex digits and
// ".tmp", trying other digits while a name is taken.
std::error_code CreateNew(const std::wstring& prefix, DWORD access, DWORD share, DWORD flags,
                          HANDLE& handle, std::wstring& path) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[17];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L"%016llx",
                  static_cast<unsigned long long>(random()));
    path = prefix + suffix + L".tmp";
    handle = ::CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return {};
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Win32Error(code);
  }
  return Win32Error(ERROR_FILE_EXISTS);
}

class Win32FileSystem final : public FileSystem {
 public:
  std::error_code Stat(const std::string& path, FileInfo& info) override {
    bool link = false;
    return StatOf(path, true, info, link);
  }

  // `follow` false: a link or junction is looked at itself, and `link` says
  // whether it is one.
  static std::error_code StatOf(const std::string& path, bool follow, FileInfo& info,
                                bool& link) {
    std::wstring wide;
    if (auto error = Widen(path, wide)) return error;
    // Asking for the attributes only conflicts with no other opener, even
    // one that shares nothing; backup semantics let folders be opened too.
    const HANDLE handle = ::CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    link = IsReparsePoint(handle);
    const auto error = InfoOf(handle, info);
    ::CloseHandle(handle);
    return error;
  }

  static bool IsReparsePoint(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  std::error_code OpenInput(const std::string& path, const SourceRules& rules,
                            std::unique_ptr<InputFile>& file) override {
    std::wstring wide;
    if (auto error = Widen(path, wide)) return error;
    // Without following, a link is opened itself and refused below.
    const HANDLE handle = ::CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
            (rules.followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // A folder cannot be opened as a file; say so rather than "access denied".
      if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
          return std::make_error_code(std::errc::is_a_directory);
      }
      return Win32Error(code);
    }
    FileInfo info;
    std::error_code error = InfoOf(handle, info);
    if (!error && !rules.followLink && IsReparsePoint(handle))
      error = make_error_code(FileErrc::SymbolicLink);
    if (!error && rules.identity && info.id != *rules.identity)
      error = make_error_code(FileErrc::SourceChanged);
    if (error) {
      ::CloseHandle(handle);
      return error;
    }
    if (!info.regular) {  // a device such as CON or NUL, or a pipe
      ::CloseHandle(handle);
      return info.directory ? std::make_error_code(std::errc::is_a_directory)
                            : make_error_code(FileErrc::NotRegularFile);
    }
    file = std::make_unique<Win32InputFile>(handle, info);
    return {};
  }

  std::error_code CreateOutput(const std::string& finalPath, bool replace,
                               std::unique_ptr<OutputFile>& file) override {
    std::wstring wide;
    if (auto error = Widen(finalPath, wide)) return error;
    // A folder or a device cannot be replaced by a file: refused before any
    // data is coded rather than when the finished file is moved. A link at
    // the name is judged as itself: it is what the move replaces.
    FileInfo existing;
    bool link = false;
    if (!StatOf(finalPath, false, existing, link)) {
      if (!link && existing.directory) return std::make_error_code(std::errc::is_a_directory);
      if (!link && !existing.regular) return make_error_code(FileErrc::NotRegularFile);
      if (!replace) return std::make_error_code(std::errc::file_exists);
    }
    // A name in the same folder, so that the final move stays on one volume
    // and is a rename that cannot be half done. "C:name" is in C:'s current
    // folder, hence the colon.
    const auto cut = wide.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? L"" : wide.substr(0, cut + 1);
    const std::wstring base = cut == std::wstring::npos ? wide : wide.substr(cut + 1);
    // Names of more than 255 UTF-16 units fit no folder; say so before the work.
    if (base.size() > 255) return std::make_error_code(std::errc::filename_too_long);
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring temp;
    if (auto error = CreateNew(folder + L"." + base + L".", GENERIC_WRITE, FILE_SHARE_READ,
                               FILE_ATTRIBUTE_NORMAL, handle, temp))
      return error;
    file = std::make_unique<Win32OutputFile>(handle, std::move(temp), wide, replace);
    return {};
  }
};

// Standard input and output: the process's handles, never closed here.
class StdReadStream final : public ReadStream {
 public:
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      error = Win32Error(ERROR_INVALID_HANDLE);
      return 0;
    }
    return ReadHandle(handle, buffer, count, error);
  }
};

class StdWriteStream final : public WriteStream {
 public:
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      error = Win32Error(ERROR_INVALID_HANDLE);
      return;
    }
    WriteHandle(handle, buffer, count, error);
  }
};

// A file the system deletes once its handle closes, written at its end and
// read back from its start at offsets of the reader's own.
class Win32ScratchFile final : public ScratchFile {
 public:
  explicit Win32ScratchFile(HANDLE handle) : handle_(handle) {}
  ~Win32ScratchFile() override { ::CloseHandle(handle_); }
  Win32ScratchFile(const Win32ScratchFile&) = delete;
  Win32ScratchFile& operator=(const Win32ScratchFile&) = delete;

  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    WriteHandle(handle_, buffer, count, error);
    if (!error) size_ += count;
  }
  std::unique_ptr<ReadStream> Reader() override;

 private:
  HANDLE handle_;
  std::uint64_t size_ = 0;
};

class ScratchReader final : public ReadStream {
 public:
  ScratchReader(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset_);
    if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) {
      error = LastError();
      return 0;
    }
    const std::size_t n = ReadHandle(handle_, buffer, count, error);
    offset_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  HANDLE handle_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
};

std::unique_ptr<ReadStream> Win32ScratchFile::Reader() {
  return std::make_unique<ScratchReader>(handle_, size_);
}

}  // namespace

FileSystem& NativeFileSystem() {
  static Win32FileSystem fileSystem;  // stateless
  return fileSystem;
}

}  // namespace vantrel::detail

namespace vantrel {

// The streams move bytes with ReadFile and WriteFile, untouched. The C
// run-time's own streams are switched to binary as well, so that anything
// else reading or writing them does not turn line ends into CR LF either.
std::unique_ptr<ReadStream> StandardInput() {
  _setmode(_fileno(stdin), _O_BINARY);
  return std::make_unique<detail::StdReadStream>();
}
std::unique_ptr<ReadStream> StandardInput(std::function<bool()>) {
  return StandardInput();
}
std::unique_ptr<WriteStream> StandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return std::make_unique<detail::StdWriteStream>();
}

std::unique_ptr<ScratchFile> ScratchFile::Create(std::error_code& error) {
  // The user's temporary folder lies in the profile, whose access rules keep
  // other users out; a new file there takes them over.
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
  error = detail::CreateNew((folder / L"vantrel-").wstring(), GENERIC_READ | GENERIC_WRITE, 0,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, handle, path);
  if (error) return nullptr;
  return std::make_unique<detail::Win32ScratchFile>(handle);
}

void RemovePendingTemporaryFiles() noexcept {
  detail::pendingFiles.RemoveAll([](int, const wchar_t* path) { ::DeleteFileW(path); });
}

}  // namespace vantrel
