// What kind of file a name is, and the walk through a folder's tree. One
// walk per system: walk_posix.cpp goes through folder descriptors, so that a
// folder swapped for a link while it is walked cannot lead the walk out of
// the tree; walk_win32.cpp through std::filesystem.
//
// The walk only lists: the files are read, written and removed later, by
// name. So that a folder swapped for a link after the walk cannot lead that
// work outside the tree either, the POSIX walk records what it saw of each
// file and folder, and a job reaches its file's folder again the way the
// walk went (ReachFolder) before it opens anything.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"

namespace vantrel::cli {

enum class FileKind { Missing, Regular, Directory, SymbolicLink, Other };

inline FileKind KindFrom(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
      return FileKind::Missing;
    case std::filesystem::file_type::regular:
      return FileKind::Regular;
    case std::filesystem::file_type::directory:
      return FileKind::Directory;
    case std::filesystem::file_type::symlink:
      return FileKind::SymbolicLink;
    default:
      return FileKind::Other;
  }
}

// A folder the walk entered: the folder it was given, the names below it
// that lead here, and what the folder was.
struct WalkedFolder {
  std::string root;
  std::vector<std::string> names;
  FileIdentity identity;
};

// One entry found in a directory walk, or the failure to read a directory.
struct WalkEntry {
  std::string path;
  FileKind kind = FileKind::Missing;
  std::error_code error;  // the folder could not be read
  // A regular file as the walk saw it, relative to its folder's descriptor;
  // unset where the walk does not record it (Windows).
  std::optional<platform::PlannedFile> file;
  std::shared_ptr<const WalkedFolder> folder;  // the folder it is in, where recorded
};
// Everything below `folder`, folders entered depth first, names in sorted
// order; folders themselves are not listed. Symbolic links are not followed
// by the walk, not even a folder that is swapped for one while the walk is
// under way; what is done with the paths afterwards is guarded by
// ReachFolder and the files' identities, not by the walk.
std::vector<WalkEntry> WalkDirectory(const std::string& folder);

// An open folder, closed when this goes (a descriptor on POSIX; nothing on
// Windows).
class HeldFolder {
 public:
  HeldFolder() = default;
  explicit HeldFolder(int fd) : fd_(fd) {}
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept : fd_(other.Release()) {}
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  int Fd() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `folder` again as the walk went: the given folder by its name, then
// each name below it without following any link. An error (errc::file_exists)
// when that leads to a link, or to another folder than the walk's.
std::error_code ReachFolder(const WalkedFolder& folder, HeldFolder& held);

}  // namespace vantrel::cli
