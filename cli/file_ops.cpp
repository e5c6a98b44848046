#include "file_ops.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform.h"
#include "seam.h"

namespace vantrel::cli {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const fs::path& path) {
  const std::u8string name = path.u8string();
  return {name.begin(), name.end()};
}

bool HasSuffix(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string PackedName(const std::string& input, const std::string& suffix) {
  return input + suffix;
}

std::optional<std::string> UnpackedName(const std::string& input, const std::string& suffix) {
  if (!HasSuffix(input, suffix)) return std::nullopt;
  std::string name = input.substr(0, input.size() - suffix.size());
  // "dir/.pak" would become the folder itself (so would "dir\.pak" and
  // "C:.pak" on Windows).
  if (name.empty() || PathOf(name).filename().empty()) return std::nullopt;
  return name;
}

namespace {

FileKind KindFrom(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
      return FileKind::Missing;
    case fs::file_type::regular:
      return FileKind::Regular;
    case fs::file_type::directory:
      return FileKind::Directory;
    case fs::file_type::symlink:
      return FileKind::SymbolicLink;
    default:
      return FileKind::Other;
  }
}

}  // namespace

FileKind KindOf(const std::string& path, std::error_code& error) {
  return KindFrom(fs::symlink_status(PathOf(path), error));
}

FileKind TargetKindOf(const std::string& path, std::error_code& error) {
  return KindFrom(fs::status(PathOf(path), error));
}

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(PathOf(path), error).type() != fs::file_type::not_found && !error;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(PathOf(a), PathOf(b), error) && !error;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(PathOf(path), error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// On POSIX systems the walk goes through folder descriptors instead
// (platform_posix.cpp), so that a folder swapped for a link while it is
// walked cannot lead the walk out of the tree.
#ifdef _WIN32
namespace {

void Walk(const fs::path& folder, std::vector<WalkEntry>& entries) {
  std::error_code error;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path());
  }
  if (error) {
    entries.push_back({NameOf(folder), FileKind::Directory, error});
    return;
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::error_code kindError;
    const FileKind kind = KindFrom(fs::symlink_status(name, kindError));
    if (kind == FileKind::Directory) {
      Walk(name, entries);
    } else {
      entries.push_back({NameOf(name), kind, kindError});
    }
  }
}

}  // namespace

std::vector<WalkEntry> WalkDirectory(const std::string& folder) {
  std::vector<WalkEntry> entries;
  Walk(PathOf(folder), entries);
  return entries;
}
#endif

// ---- Reading ---------------------------------------------------------------

std::unique_ptr<FileReader> FileReader::Open(const std::string& path, bool followLink,
                                             const std::optional<FileIdentity>& identity,
                                             std::error_code& error) {
  std::uint64_t size = 0;
  std::FILE* file = platform::OpenForReading(path, followLink, identity, size, error);
  if (!file) return nullptr;
  return std::make_unique<FileReader>(file, size, true);
}

FileReader::~FileReader() {
  if (owned_) std::fclose(file_);
}

std::size_t FileReader::Read(void* buffer, std::size_t count, std::error_code& error) {
  const std::size_t n = std::fread(buffer, 1, count, file_);
  if (n == 0 && std::ferror(file_)) {
    error = errno ? std::error_code{errno, std::generic_category()}
                  : std::make_error_code(std::errc::io_error);
  }
  return n;
}

// ---- Flushing folders --------------------------------------------------------

void FolderSyncs::Add(const std::string& path) {
  const fs::path folder = PathOf(path).parent_path();
  std::lock_guard lock(mutex_);
  folders_.insert(folder.empty() ? std::string(".") : NameOf(folder));
}

void FolderSyncs::SyncAll() {
  std::lock_guard lock(mutex_);
  for (const std::string& folder : folders_) {
    seam::Reached("sync", folder);
    platform::SyncFolder(folder);
  }
  folders_.clear();
}

// ---- Spooling --------------------------------------------------------------

Spool::~Spool() {
  if (file_) std::fclose(file_);
}

Spool::Outcome Spool::Fill(ReadStream& source, std::uint64_t limit,
                           const std::function<bool(std::uint64_t)>& keepGoing) {
  file_ = platform::CreatePrivateTemporaryFile(error_);
  if (!file_) return Outcome::WriteFailed;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  for (;;) {
    const std::size_t n = source.Read(buffer.data(), buffer.size(), error_);
    if (error_) return Outcome::ReadFailed;
    if (n == 0) break;
    size_ += n;
    if (size_ >= limit) return Outcome::TooLarge;
    if (std::fwrite(buffer.data(), 1, n, file_) != n) {
      error_ = {errno, std::generic_category()};
      return Outcome::WriteFailed;
    }
    if (!keepGoing(size_)) return Outcome::Stopped;
  }
  if (std::fflush(file_) != 0) {
    error_ = {errno, std::generic_category()};
    return Outcome::WriteFailed;
  }
  return Outcome::Ok;
}

std::unique_ptr<FileReader> Spool::Reader() {
  std::rewind(file_);
  return std::make_unique<FileReader>(file_, size_, false);
}

}  // namespace vantrel::cli
