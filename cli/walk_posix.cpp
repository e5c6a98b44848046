// The walk through a folder's tree on POSIX systems: each subfolder is
// opened relative to its parent's descriptor, never through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "walk.h"

namespace vantrel::cli {

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  return FileKind::Other;
}

// Missing: the folder does not say (DT_UNKNOWN), and a stat must.
FileKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::Regular;
    case DT_DIR:
      return FileKind::Directory;
    case DT_LNK:
      return FileKind::SymbolicLink;
    case DT_UNKNOWN:
      return FileKind::Missing;
    default:
      return FileKind::Other;
  }
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// Lists the folder open at `fd` (which this takes over), the walk's `here`,
// as `path`: each subfolder is opened relative to it, never through a link.
void WalkFolder(int fd, const std::string& path, const std::shared_ptr<const WalkedFolder>& here,
                std::vector<WalkEntry>& entries) {
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    entries.push_back({path, FileKind::Directory, LastError(), {}, {}});
    ::close(fd);
    return;
  }
  // The kind the folder itself records (d_type), where it does: a folder of
  // files is then listed with one stat for each file, the one planning needs.
  struct Name {
    std::string name;
    unsigned char type;
    bool operator<(const Name& other) const { return name < other.name; }
  };
  std::vector<Name> names;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back({std::move(name), entry->d_type});
    errno = 0;
  }
  if (errno != 0) {
    entries.push_back({path, FileKind::Directory, LastError(), {}, {}});
    ::closedir(folder);
    return;
  }
  std::sort(names.begin(), names.end());
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  for (const auto& [name, type] : names) {
    FileKind kind = KindOfType(type);
    WalkEntry entry{prefix + name, kind, {}, std::nullopt, here};
    if (kind == FileKind::Missing || kind == FileKind::Regular) {
      // Relative to the folder held: what planning checks the file against,
      // whatever its path leads to later.
      struct stat st {};
      if (::fstatat(::dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.kind = FileKind::Missing;
        entry.error = LastError();
        entries.push_back(std::move(entry));
        continue;
      }
      kind = entry.kind = KindOfMode(st.st_mode);
      if (kind == FileKind::Regular)
        entry.file = platform::PlannedFile{IdentityOf(st), static_cast<std::uint64_t>(st.st_nlink),
                                           static_cast<std::uint64_t>(st.st_size)};
    }
    if (kind != FileKind::Directory) {
      entries.push_back(std::move(entry));
      continue;
    }
    const int sub =
        ::openat(::dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (sub < 0 || ::fstat(sub, &st) != 0) {
      // Swapped for a link since it was seen: a link is not entered.
      const bool link = sub < 0 && (errno == ELOOP || errno == ENOTDIR);
      entry.kind = link ? FileKind::SymbolicLink : FileKind::Directory;
      entry.error = link ? std::error_code{} : LastError();
      if (sub >= 0) ::close(sub);
      entries.push_back(std::move(entry));
      continue;
    }
    auto below = std::make_shared<WalkedFolder>(*here);
    below->names.push_back(name);
    below->identity = IdentityOf(st);
    WalkFolder(sub, prefix + name, below, entries);
  }
  ::closedir(folder);
}

}  // namespace

std::vector<WalkEntry> WalkDirectory(const std::string& folder) {
  std::vector<WalkEntry> entries;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    entries.push_back({folder, FileKind::Directory, LastError(), {}, {}});
    if (fd >= 0) ::close(fd);
    return entries;
  }
  auto root = std::make_shared<WalkedFolder>();
  root->root = folder;
  root->identity = IdentityOf(st);
  WalkFolder(fd, folder, root, entries);
  return entries;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

std::error_code ReachFolder(const WalkedFolder& folder, HeldFolder& held) {
  // The given folder may itself be a link the user named; below it none is
  // followed. A path free of links that ends in the walk's folder is inside
  // the tree, whatever was renamed on the way: only the end is compared.
  HeldFolder at(::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0;; ++i) {
    if (at.Fd() < 0) {
      // A link, or no folder, where the walk found one: not the same folder.
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
        return std::make_error_code(std::errc::file_exists);
      return LastError();
    }
    if (i == folder.names.size()) break;
    const int next =
        ::openat(at.Fd(), folder.names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int why = errno;
    at = HeldFolder(next);
    errno = why;
  }
  struct stat st {};
  if (::fstat(at.Fd(), &st) != 0) return LastError();
  if (IdentityOf(st) != folder.identity) return std::make_error_code(std::errc::file_exists);
  held = std::move(at);
  return {};
}

}  // namespace vantrel::cli
