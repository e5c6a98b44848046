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
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "pending_files.h"
#include "random_access.h"
#include "temporary_names.h"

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
// hard links and symbolic links included; `links` counts its names.
std::error_code Describe(HANDLE handle, FileInfo& info, DWORD& attributes, DWORD& links) {
  info = {};
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(handle, &data)) return LastError();
  info.id = {data.dwVolumeSerialNumber,
             (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
  info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.mtimeNs = NsSinceEpoch(data.ftLastWriteTime);
  attributes = data.dwFileAttributes;
  links = data.nNumberOfLinks;
  return {};
}

std::error_code InfoOf(HANDLE handle, FileInfo& info) {
  info = {};
  // Devices (CON, NUL) and pipes have no file information; they are simply
  // not regular files.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  DWORD attributes = 0;
  DWORD links = 0;
  return Describe(handle, info, attributes, links);
}

// Temporary files a console control handler marks for deletion when the
// process ends: each slot holds the temporary file's own handle (handles fit
// in 32 bits, for 32-bit processes' sake), so the file goes whatever became
// of the path that led to its folder. The system deletes it once the process
// has gone and the handle is closed.
PendingFiles<wchar_t, 1> pendingFiles;

int SlotOf(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

HANDLE HandleOfSlot(int slot) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(slot));
}

// Marks the file for deletion when its last handle closes.
bool DeleteOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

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

// ---- Names relative to a folder handle ---------------------------------------
// The Win32 calls take whole paths, looked up anew each time; only the
// kernel's own calls open a name relative to a handle (the RootDirectory of
// their object attributes). Their few structures, as ntdll expects them:
namespace kernel {

using Status = LONG;

struct UnicodeString {
  USHORT length;  // in bytes, without a terminating NUL
  USHORT maximumLength;
  PWSTR buffer;
};

struct ObjectAttributes {
  ULONG length;
  HANDLE rootDirectory;
  UnicodeString* objectName;
  ULONG attributes;
  void* securityDescriptor;
  void* securityQualityOfService;
};

struct IoStatusBlock {
  union {
    Status status;
    void* pointer;
  };
  ULONG_PTR information;
};

struct RenameInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;  // in bytes
  WCHAR fileName[1];
};

constexpr ULONG CaseInsensitive = 0x40;  // names are case-blind, as Win32's are
constexpr int FileRenameInformation = 10;
constexpr int FileIdBothDirectoryInformation = 37;  // FILE_ID_BOTH_DIR_INFO's layout

constexpr Status NoMoreFiles = static_cast<Status>(0x80000006);
constexpr Status NameCollision = static_cast<Status>(0xC0000035);
constexpr Status FileIsADirectory = static_cast<Status>(0xC00000BA);
constexpr Status NotADirectory = static_cast<Status>(0xC0000103);

struct Calls {
  Status(NTAPI* createFile)(HANDLE*, ACCESS_MASK, ObjectAttributes*, IoStatusBlock*, LARGE_INTEGER*,
                            ULONG, ULONG, ULONG, ULONG, void*, ULONG);
  Status(NTAPI* setInformationFile)(HANDLE, IoStatusBlock*, void*, ULONG, int);
  Status(NTAPI* queryDirectoryFile)(HANDLE, HANDLE, void*, void*, IoStatusBlock*, void*, ULONG, int,
                                    BOOLEAN, UnicodeString*, BOOLEAN);
  ULONG(NTAPI* statusToError)(Status);
};

template <typename Function>
void Find(HMODULE ntdll, const char* name, Function& function) {
  function =
      reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, name)));
}

// Null where the system lacks any of them.
const Calls* Get() {
  static const Calls* const calls = []() -> const Calls* {
    static Calls found{};
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return nullptr;
    Find(ntdll, "NtCreateFile", found.createFile);
    Find(ntdll, "NtSetInformationFile", found.setInformationFile);
    Find(ntdll, "NtQueryDirectoryFile", found.queryDirectoryFile);
    Find(ntdll, "RtlNtStatusToDosError", found.statusToError);
    const bool all = found.createFile && found.setInformationFile && found.queryDirectoryFile &&
                     found.statusToError;
    return all ? &found : nullptr;
  }();
  return calls;
}

// The kernel's status as the Win32 error the same failure gives there.
std::error_code ErrorOf(Status status) {
  const Calls* calls = Get();
  return Win32Error(calls ? calls->statusToError(status) : ERROR_GEN_FAILURE);
}

}  // namespace kernel

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a folder is held open for: enough to look names up and list them.
constexpr ACCESS_MASK FolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;

HANDLE HandleOf(const Folder& folder) {
  return reinterpret_cast<HANDLE>(folder.NativeHandle());
}

// Opens `name` in `folder`: a single name, never a path. An empty name is
// the folder itself. `handle` is set only on success.
kernel::Status OpenAt(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, HANDLE& handle) {
  const kernel::Calls* calls = kernel::Get();
  if (!calls) return static_cast<kernel::Status>(0xC0000002);  // not implemented
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (bytes > 0xFFFE) return static_cast<kernel::Status>(0xC0000033);  // name invalid
  kernel::UnicodeString text{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes),
                             const_cast<PWSTR>(name.c_str())};
  kernel::ObjectAttributes attributes{sizeof attributes,       folder,  &text,
                                      kernel::CaseInsensitive, nullptr, nullptr};
  kernel::IoStatusBlock io{};
  HANDLE opened = nullptr;
  const kernel::Status status =
      calls->createFile(&opened, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status >= 0) handle = opened;
  return status;
}

bool HandleIsReparsePoint(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// `name` as its folder lists it: attributes and file index. The listing
// shows a link as a link on every system; wine's handles never do, whatever
// FILE_OPEN_REPARSE_POINT asks, and show what the link leads to.
std::error_code EntryOf(HANDLE folder, const std::wstring& name, DWORD& attributes,
                        std::uint64_t& index) {
  const kernel::Calls* calls = kernel::Get();
  if (!calls) return Win32Error(ERROR_PROC_NOT_FOUND);
  // A handle of its own: the kernel keeps the first pattern a handle was
  // listed with.
  HANDLE listing = nullptr;
  kernel::Status status = OpenAt(folder, L"", FILE_LIST_DIRECTORY | SYNCHRONIZE, ShareAll,
                                 FILE_OPEN, FILE_DIRECTORY_FILE, listing);
  if (status < 0) return kernel::ErrorOf(status);
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  kernel::UnicodeString pattern{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes),
                                const_cast<PWSTR>(name.c_str())};
  // One entry and a name of up to 255 units.
  alignas(8) std::uint8_t buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 256 * sizeof(wchar_t)];
  kernel::IoStatusBlock io{};
  status = calls->queryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                     kernel::FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
  ::CloseHandle(listing);
  if (status < 0) return kernel::ErrorOf(status);
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  attributes = entry->FileAttributes;
  index = static_cast<std::uint64_t>(entry->FileId.QuadPart);
  return {};
}

// A name opened without following a link there.
struct Unfollowed {
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileInfo info;
  DWORD attributes = 0;
  DWORD links = 1;
  bool link = false;      // the name is a link or junction, or another reparse point
  bool followed = false;  // and the handle is what it leads to, not the link
};

// Opens `name` in `folder` as itself: a link there is opened as the link.
// `status` is the kernel's answer to the open; the error is set for it and
// for whatever failed after it.
std::error_code OpenUnfollowed(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                               ULONG share, ULONG options, Unfollowed& opened,
                               kernel::Status& status) {
  opened = {};
  HANDLE handle = nullptr;
  status = OpenAt(folder, name, access | FILE_READ_ATTRIBUTES, share, FILE_OPEN,
                  options | FILE_OPEN_REPARSE_POINT, handle);
  if (status < 0) return kernel::ErrorOf(status);
  std::error_code error = Describe(handle, opened.info, opened.attributes, opened.links);
  if (!error) {
    opened.link = HandleIsReparsePoint(handle);
    DWORD listed = 0;
    std::uint64_t index = 0;
    if (!opened.link) error = EntryOf(folder, name, listed, index);
    if (!error && !opened.link && (listed & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      opened.link = opened.followed = true;
    } else if (!error && !opened.link && index != 0 && index != opened.info.id.inode) {
      // Another file took the name between the open and the listing.
      error = make_error_code(FileError::SourceChanged);
    }
  }
  if (error) {
    ::CloseHandle(handle);
    return error;
  }
  opened.handle = handle;
  return {};
}

// What `name` in `folder` is, a link there looked at itself.
std::error_code StatUnfollowed(HANDLE folder, const std::wstring& name, Unfollowed& found) {
  kernel::Status status = 0;
  if (auto error = OpenUnfollowed(folder, name, 0, ShareAll, 0, found, status)) return error;
  ::CloseHandle(found.handle);
  found.handle = INVALID_HANDLE_VALUE;
  return {};
}

// Opens the folder a path leads to, links followed.
std::error_code OpenFolderPath(const std::wstring& path, HANDLE& handle, FileInfo& info) {
  const HANDLE opened = ::CreateFileW(path.c_str(), FolderAccess, ShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  DWORD attributes = 0, links = 0;
  std::error_code error = Describe(opened, info, attributes, links);
  if (!error && !info.directory) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    ::CloseHandle(opened);
    return error;
  }
  handle = opened;
  return {};
}

// UTF-16 to UTF-8; a name that is not UTF-16 (a lone surrogate) is refused
// rather than turned into the name of some other file.
std::error_code Narrow(const wchar_t* wide, std::size_t length, std::string& utf8) {
  utf8.clear();
  if (length == 0) return {};
  if (length > INT_MAX) return Win32Error(ERROR_FILENAME_EXCED_RANGE);
  const int count = static_cast<int>(length);
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, count, nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return LastError();
  utf8.resize(static_cast<std::size_t>(n));
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, count, utf8.data(), n, nullptr,
                            nullptr) != n)
    return LastError();
  return {};
}

// Names the Win32 calls take for a device, or spell differently (they drop
// trailing dots and spaces): through a folder the kernel would create them as
// they are, files that few programs could open or remove afterwards.
bool IsDeviceName(const std::wstring& name) {
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" || stem == L"CONIN$" ||
      stem == L"CONOUT$")
    return true;
  return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

bool EndsAsWin32Drops(const std::wstring& name) {
  return !name.empty() && (name.back() == L'.' || name.back() == L' ');
}

// Reading shares with readers only: a file being written is not read.
constexpr ACCESS_MASK InputAccess = FILE_GENERIC_READ;
constexpr ULONG InputShare = FILE_SHARE_READ;

// ---- Outputs -----------------------------------------------------------------

// The temporary file lies in the final name's folder, held open, and
// everything after its creation goes through handles: the move over the
// final name is relative to the folder's handle, a removal is the file's own
// handle marking it for deletion. No path is looked up again, so a folder on
// the way renamed or swapped for a junction meanwhile sends nothing elsewhere.
class Win32OutputFile final : public OutputFile {
 public:
  Win32OutputFile(HANDLE handle, HANDLE folder, std::wstring finalName, bool replace)
      : handle_(handle), folder_(folder), finalName_(std::move(finalName)), replace_(replace) {
    slot_ = pendingFiles.Arm(SlotOf(handle_), L"", 0);
  }

  ~Win32OutputFile() override {
    Discard();
    ::CloseHandle(folder_);
  }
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
    // Without leave to replace, the move cannot replace anything.
    bool replaces = false;
    if (!syncAlways_ && replace_) {
      HANDLE existing = nullptr;
      replaces = OpenAt(folder_, finalName_, FILE_READ_ATTRIBUTES, ShareAll, FILE_OPEN,
                        FILE_OPEN_REPARSE_POINT, existing) >= 0;
      if (replaces) ::CloseHandle(existing);
    }
    if ((syncAlways_ || replaces) && !::FlushFileBuffers(handle_)) return LastError();
    return {};
  }

  // The file is moved and removed through its handle, so the handle stays
  // open until then: the move closes it. Write errors have been reported by
  // the writes and the flush already.
  std::error_code Close() override { return {}; }

  // One step that replaces the old file or leaves it as it was. A link or
  // junction at the final name is replaced itself, not followed; without
  // leave to replace, an existing name makes the move fail.
  std::error_code Rename() override {
    const kernel::Calls* calls = kernel::Get();
    if (!calls || handle_ == INVALID_HANDLE_VALUE) return Win32Error(ERROR_INVALID_HANDLE);
    // Taken back from the console control handler first: once moved, the
    // file must not be deleted. A handler that came first has marked it.
    if (pendingFiles.Disarm(slot_)) return Win32Error(ERROR_OPERATION_ABORTED);
    const std::size_t bytes = finalName_.size() * sizeof(wchar_t);
    const std::size_t size = std::max(sizeof(kernel::RenameInformation),
                                      offsetof(kernel::RenameInformation, fileName) + bytes);
    std::vector<std::uint64_t> space((size + 7) / 8);
    auto* rename = reinterpret_cast<kernel::RenameInformation*>(space.data());
    rename->replaceIfExists = replace_ ? TRUE : FALSE;
    rename->rootDirectory = folder_;
    rename->fileNameLength = static_cast<ULONG>(bytes);
    std::memcpy(rename->fileName, finalName_.data(), bytes);
    kernel::IoStatusBlock io{};
    const kernel::Status status = calls->setInformationFile(
        handle_, &io, rename, static_cast<ULONG>(size), kernel::FileRenameInformation);
    if (status < 0) {
      slot_ = pendingFiles.Arm(SlotOf(handle_), L"", 0);
      if (status == kernel::NameCollision) return std::make_error_code(std::errc::file_exists);
      return kernel::ErrorOf(status);
    }
    renamed_ = true;
    ::CloseHandle(handle_);  // the file is in place; nothing is left to report
    handle_ = INVALID_HANDLE_VALUE;
    return {};
  }

  void Discard() override {
    pendingFiles.Disarm(slot_);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    if (!renamed_) DeleteOnClose(handle_);
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
  HANDLE folder_;  // the final name's folder, a handle of this file's own
  std::wstring finalName_;
  std::optional<std::int64_t> mtimeNs_;
  bool replace_;
  int slot_ = -1;
  bool renamed_ = false;
};

// Creates a file that did not exist, a ScratchName of `prefix`, trying other
// digits while a name is taken.
std::error_code CreateNew(const std::wstring& prefix, DWORD access, DWORD share, DWORD flags,
                          HANDLE& handle, std::wstring& path) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = ScratchName(prefix, random());
    handle = ::CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return {};
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Win32Error(code);
  }
  return Win32Error(ERROR_FILE_EXISTS);
}

// Creates the temporary file for `base` in `folder`, which the new output
// then owns.
std::error_code CreateIn(HANDLE folder, const std::wstring& base, bool replace,
                         std::unique_ptr<OutputFile>& file) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Others may read it meanwhile, nothing else; DELETE lets the handle
    // move it and remove it.
    HANDLE handle = nullptr;
    const kernel::Status status =
        OpenAt(folder, TemporaryName(base, random()), FILE_GENERIC_WRITE | DELETE, FILE_SHARE_READ,
               FILE_CREATE, FILE_NON_DIRECTORY_FILE, handle);
    if (status >= 0) {
      file = std::make_unique<Win32OutputFile>(handle, folder, base, replace);
      return {};
    }
    if (status != kernel::NameCollision) return kernel::ErrorOf(status);
  }
  return Win32Error(ERROR_FILE_EXISTS);
}

class Win32FileSystem final : public FileSystem {
 public:
  std::error_code Stat(const FileAt& file, FileInfo& info) override {
    if (auto error = CheckFileAt(file)) return error;
    if (!file.folder) {
      bool link = false;
      return StatOf(file.name, true, info, link);
    }
    std::wstring name;
    if (auto error = Widen(file.name, name)) return error;
    HANDLE handle = nullptr;
    const kernel::Status status =
        OpenAt(HandleOf(*file.folder), name, FILE_READ_ATTRIBUTES, ShareAll, FILE_OPEN, 0, handle);
    if (status < 0) return kernel::ErrorOf(status);
    const auto error = InfoOf(handle, info);
    ::CloseHandle(handle);
    return error;
  }

  // `follow` false: a link or junction is looked at itself, and `link` says
  // whether it is one.
  static std::error_code StatOf(const std::string& path, bool follow, FileInfo& info, bool& link) {
    std::wstring wide;
    if (auto error = Widen(path, wide)) return error;
    // Asking for the attributes only conflicts with no other opener, even
    // one that shares nothing; backup semantics let folders be opened too.
    const HANDLE handle = ::CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    link = HandleIsReparsePoint(handle);
    const auto error = InfoOf(handle, info);
    ::CloseHandle(handle);
    return error;
  }

  std::error_code OpenInput(const FileAt& file, const SourceOptions& rules,
                            std::unique_ptr<InputFile>& input) override {
    if (auto error = CheckFileAt(file)) return error;
    HANDLE handle = INVALID_HANDLE_VALUE;
    FileInfo info;
    std::error_code error = file.folder ? OpenInputAt(*file.folder, file.name, rules, handle, info)
                                        : OpenInputPath(file.name, rules, handle, info);
    if (error) return error;
    if (rules.sourceIdentity && info.id != *rules.sourceIdentity) {
      error = make_error_code(FileError::SourceChanged);
    } else if (!info.regular) {  // a device such as CON or NUL, or a pipe
      error = info.directory ? std::make_error_code(std::errc::is_a_directory)
                             : make_error_code(FileError::NotRegularFile);
    }
    if (error) {
      ::CloseHandle(handle);
      return error;
    }
    input = std::make_unique<Win32InputFile>(handle, info);
    return {};
  }

  std::error_code CreateOutput(const FileAt& final, bool replace,
                               std::unique_ptr<OutputFile>& output) override {
    if (auto error = CheckFileAt(final)) return error;
    // Everything from here on is relative to the folder, opened once: a
    // handle of the output's own to the one held, or to the one the path
    // names.
    HANDLE folder = INVALID_HANDLE_VALUE;
    std::wstring base;
    if (auto error = final.folder ? FolderFor(*final.folder, final.name, replace, folder, base)
                                  : FolderFor(final.name, replace, folder, base))
      return error;
    // Names of more than 255 UTF-16 units fit no folder; say so before the work.
    std::error_code error;
    if (base.size() > MaxNameLength) error = std::make_error_code(std::errc::filename_too_long);
    if (!error) error = CreateIn(folder, base, replace, output);
    if (error) ::CloseHandle(folder);
    return error;
  }

 private:
  static std::error_code OpenInputPath(const std::string& path, const SourceOptions& rules,
                                       HANDLE& handle, FileInfo& info) {
    std::wstring wide;
    if (auto error = Widen(path, wide)) return error;
    // Without following, a link is opened itself and refused below.
    handle = ::CreateFileW(wide.c_str(), GENERIC_READ, InputShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                               (rules.followSourceLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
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
    std::error_code error = InfoOf(handle, info);
    if (!error && !rules.followSourceLink && HandleIsReparsePoint(handle))
      error = make_error_code(FileError::SymbolicLink);
    if (error) ::CloseHandle(handle);
    return error;
  }

  static std::error_code OpenInputAt(const Folder& folder, const std::string& utf8,
                                     const SourceOptions& rules, HANDLE& handle, FileInfo& info) {
    std::wstring name;
    if (auto error = Widen(utf8, name)) return error;
    const HANDLE at = HandleOf(folder);
    // Opening a folder as a file fails at once; the listing tells a link
    // to one from a folder.
    const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
    kernel::Status status = 0;
    if (rules.followSourceLink) {
      status = OpenAt(at, name, InputAccess, InputShare, FILE_OPEN, options, handle);
      if (status == kernel::FileIsADirectory)
        return std::make_error_code(std::errc::is_a_directory);
      if (status < 0) return kernel::ErrorOf(status);
      const std::error_code error = InfoOf(handle, info);
      if (error) ::CloseHandle(handle);
      return error;
    }
    Unfollowed opened;
    if (auto error = OpenUnfollowed(at, name, InputAccess, InputShare, options, opened, status)) {
      if (status != kernel::FileIsADirectory) return error;
      Unfollowed found;
      if (!StatUnfollowed(at, name, found) && found.link)
        return make_error_code(FileError::SymbolicLink);
      return std::make_error_code(std::errc::is_a_directory);
    }
    if (opened.link) {
      ::CloseHandle(opened.handle);
      return make_error_code(FileError::SymbolicLink);
    }
    handle = opened.handle;
    info = opened.info;
    return {};
  }

  // Refuses a final name that cannot be replaced by a file, or that exists
  // when it may not be replaced. A link is judged as itself: it is what the
  // move replaces.
  static std::error_code CheckFinal(const FileInfo& existing, bool link, bool replace) {
    if (!link && existing.directory) return std::make_error_code(std::errc::is_a_directory);
    if (!link && !existing.regular) return make_error_code(FileError::NotRegularFile);
    if (!replace) return std::make_error_code(std::errc::file_exists);
    return {};
  }

  static std::error_code FolderFor(const Folder& held, const std::string& utf8, bool replace,
                                   HANDLE& folder, std::wstring& base) {
    if (auto error = Widen(utf8, base)) return error;
    if (base == L"." || base == L"..") return std::make_error_code(std::errc::is_a_directory);
    if (IsDeviceName(base)) return make_error_code(FileError::NotRegularFile);
    if (EndsAsWin32Drops(base)) return Win32Error(ERROR_INVALID_NAME);
    const HANDLE at = HandleOf(held);
    Unfollowed existing;
    if (!StatUnfollowed(at, base, existing)) {
      if (auto error = CheckFinal(existing.info, existing.link, replace)) return error;
    }
    if (!::DuplicateHandle(::GetCurrentProcess(), at, ::GetCurrentProcess(), &folder, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
      return LastError();
    return {};
  }

  static std::error_code FolderFor(const std::string& path, bool replace, HANDLE& folder,
                                   std::wstring& base) {
    // A folder or a device cannot be replaced by a file: refused before any
    // data is coded rather than when the finished file is moved.
    FileInfo existing;
    bool link = false;
    if (!StatOf(path, false, existing, link)) {
      if (auto error = CheckFinal(existing, link, replace)) return error;
    }
    std::wstring wide;
    if (auto error = Widen(path, wide)) return error;
    // The path as the Win32 calls read it ("C:name" is in C:'s current
    // folder, "name." is "name"), split into its folder and final name.
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return LastError();
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
      return length == 0 ? LastError() : Win32Error(ERROR_GEN_FAILURE);
    full.resize(length);
    const auto cut = full.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 == full.size())
      return std::make_error_code(std::errc::is_a_directory);
    base = full.substr(cut + 1);
    FileInfo info;
    return OpenFolderPath(full.substr(0, cut + 1), folder, info);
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

// Each file is marked through its own handle; the system deletes it when the
// process ends and closes the handle (or when its output is discarded).
void RemovePendingTemporaryFiles() noexcept {
  detail::pendingFiles.RemoveAll(
      [](int slot, const wchar_t*) { detail::DeleteOnClose(detail::HandleOfSlot(slot)); });
}

}  // namespace vantrel

// ---- Folders held open -------------------------------------------------------

namespace vantrel {

void detail::CloseFolderHandle(std::intptr_t handle) {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

namespace {

using detail::HandleOf;
using detail::Unfollowed;

FileKind KindOfAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::SymbolicLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
  return FileKind::Regular;
}

}  // namespace

Folder Folder::Open(const std::string& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  std::wstring wide;
  HANDLE handle = INVALID_HANDLE_VALUE;
  detail::FileInfo info;
  error = detail::Widen(path, wide);
  if (!error) error = detail::OpenFolderPath(wide, handle, info);
  if (error) return {};
  return Folder(reinterpret_cast<std::intptr_t>(handle), info.id);
}

Folder Folder::OpenFolder(const std::string& name, std::error_code& error) const {
  error = detail::CheckFileAt(FileAt(*this, name));
  std::wstring wide;
  if (!error) error = detail::Widen(name, wide);
  if (error) return {};
  const HANDLE at = HandleOf(*this);
  Unfollowed opened;
  detail::kernel::Status status = 0;
  error = detail::OpenUnfollowed(at, wide, detail::FolderAccess, detail::ShareAll,
                                 FILE_DIRECTORY_FILE, opened, status);
  if (error) {
    // A link to a file is no folder either, but is refused as a link.
    if (status == detail::kernel::NotADirectory) {
      Unfollowed found;
      error = !detail::StatUnfollowed(at, wide, found) && found.link
                  ? make_error_code(FileError::SymbolicLink)
                  : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
  }
  if (opened.link) {
    ::CloseHandle(opened.handle);
    error = make_error_code(FileError::SymbolicLink);
    return {};
  }
  return Folder(reinterpret_cast<std::intptr_t>(opened.handle), opened.info.id);
}

std::error_code Folder::Stat(const std::string& name, bool followLink, FileStatus& status) const {
  if (auto error = detail::CheckFileAt(FileAt(*this, name))) return error;
  std::wstring wide;
  if (auto error = detail::Widen(name, wide)) return error;
  const HANDLE at = HandleOf(*this);
  detail::FileInfo info;
  DWORD attributes = 0, links = 1;
  if (followLink) {
    HANDLE handle = nullptr;
    const detail::kernel::Status opened =
        detail::OpenAt(at, wide, FILE_READ_ATTRIBUTES, detail::ShareAll, FILE_OPEN, 0, handle);
    if (opened < 0) return detail::kernel::ErrorOf(opened);
    const std::error_code error = detail::Describe(handle, info, attributes, links);
    ::CloseHandle(handle);
    if (error) return error;
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
  } else {
    Unfollowed found;
    if (auto error = detail::StatUnfollowed(at, wide, found)) return error;
    info = found.info;
    links = found.links;
    attributes = found.link ? found.attributes | FILE_ATTRIBUTE_REPARSE_POINT
                            : found.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
  }
  status.kind = KindOfAttributes(attributes);
  status.identity = info.id;
  status.size = info.size;
  status.links = links;
  return {};
}

std::error_code Folder::List(std::vector<Entry>& entries) const {
  entries.clear();
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  const detail::kernel::Calls* calls = detail::kernel::Get();
  if (!calls) return detail::Win32Error(ERROR_PROC_NOT_FOUND);
  // A handle of its own: a listing keeps its place in the handle.
  HANDLE listing = nullptr;
  detail::kernel::Status status =
      detail::OpenAt(HandleOf(*this), L"", FILE_LIST_DIRECTORY | SYNCHRONIZE, detail::ShareAll,
                     FILE_OPEN, FILE_DIRECTORY_FILE, listing);
  if (status < 0) return detail::kernel::ErrorOf(status);
  // A name that is not UTF-16 cannot be given back as UTF-8: the others are
  // listed, and the error says that one was left out.
  std::error_code error;
  std::vector<std::uint64_t> buffer(64 * 1024 / 8);
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    detail::kernel::IoStatusBlock io{};
    status = calls->queryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer.data(),
                                       static_cast<ULONG>(buffer.size() * 8),
                                       detail::kernel::FileIdBothDirectoryInformation, FALSE,
                                       nullptr, restart);
    if (status == detail::kernel::NoMoreFiles) break;
    if (status < 0) {
      error = detail::kernel::ErrorOf(status);
      break;
    }
    const auto* at = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::size_t length = entry->FileNameLength / sizeof(wchar_t);
      const std::wstring_view name(entry->FileName, length);
      if (name != L"." && name != L"..") {
        std::string utf8;
        if (auto bad = detail::Narrow(entry->FileName, length, utf8)) {
          error = bad;
        } else {
          entries.push_back({std::move(utf8), KindOfAttributes(entry->FileAttributes)});
        }
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  ::CloseHandle(listing);
  return error;
}

std::error_code Folder::Remove(const std::string& name, const FileIdentity& identity) const {
  if (auto error = detail::CheckFileAt(FileAt(*this, name))) return error;
  std::wstring wide;
  if (auto error = detail::Widen(name, wide)) return error;
  // Opened for deletion as itself, checked, and deleted through that same
  // handle: no second lookup of the name that another file could take.
  Unfollowed opened;
  detail::kernel::Status status = 0;
  if (auto error = detail::OpenUnfollowed(HandleOf(*this), wide, DELETE, detail::ShareAll, 0,
                                          opened, status))
    return error;
  std::error_code error;
  if (opened.info.id != identity) {
    error = make_error_code(FileError::SourceChanged);
  } else if (opened.followed) {
    // The handle is what the link leads to, and deleting through it would
    // delete that.
    error = make_error_code(FileError::SymbolicLink);
  } else if (!opened.link && opened.info.directory) {
    error = std::make_error_code(std::errc::is_a_directory);
  } else if (!detail::DeleteOnClose(opened.handle)) {
    error = detail::LastError();
  }
  ::CloseHandle(opened.handle);
  return error;
}

std::error_code Folder::Sync() const {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  return {};
}

}  // namespace vantrel
