// The walk through a folder's tree on POSIX systems: each subfolder is
// opened relative to its parent's descriptor, never through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Lists the folder open at `fd` (which this takes over) as `path`: each
// subfolder is opened relative to it, never through a link.
void WalkFolder(int fd, const std::string& path, std::vector<WalkEntry>& entries) {
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    entries.push_back({path, FileKind::Directory, {errno, std::generic_category()}});
    ::close(fd);
    return;
  }
  // The kind the folder itself records (d_type), where it does: a folder of
  // files is then listed without a stat for each.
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
    entries.push_back({path, FileKind::Directory, {errno, std::generic_category()}});
    ::closedir(folder);
    return;
  }
  std::sort(names.begin(), names.end());
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  for (const auto& [name, type] : names) {
    FileKind kind = KindOfType(type);
    if (kind == FileKind::Missing) {
      struct stat st {};
      if (::fstatat(::dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entries.push_back({prefix + name, FileKind::Missing, {errno, std::generic_category()}});
        continue;
      }
      kind = KindOfMode(st.st_mode);
    }
    if (kind != FileKind::Directory) {
      entries.push_back({prefix + name, kind, {}});
      continue;
    }
    const int sub =
        ::openat(::dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      // Swapped for a link since it was seen: a link is not entered.
      const bool link = errno == ELOOP || errno == ENOTDIR;
      entries.push_back(
          {prefix + name, link ? FileKind::SymbolicLink : FileKind::Directory,
           link ? std::error_code{} : std::error_code{errno, std::generic_category()}});
      continue;
    }
    WalkFolder(sub, prefix + name, entries);
  }
  ::closedir(folder);
}

}  // namespace

std::vector<WalkEntry> WalkDirectory(const std::string& folder) {
  std::vector<WalkEntry> entries;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    entries.push_back({folder, FileKind::Directory, {errno, std::generic_category()}});
  } else {
    WalkFolder(fd, folder, entries);
  }
  return entries;
}

}  // namespace vantrel::cli
