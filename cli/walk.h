// What kind of file a name is, and the walk through a folder's tree. One
// walk per system: walk_posix.cpp goes through folder descriptors, so that a
// folder swapped for a link while it is walked cannot lead the walk out of
// the tree; walk_win32.cpp through std::filesystem.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// One entry found in a directory walk, or the failure to read a directory.
struct WalkEntry {
  std::string path;
  FileKind kind = FileKind::Missing;
  std::error_code error;  // the folder could not be read
};
// Everything below `folder`, folders entered depth first, names in sorted
// order; folders themselves are not listed. Symbolic links are not followed,
// not even a folder that is swapped for one while the walk is under way.
std::vector<WalkEntry> WalkDirectory(const std::string& folder);

}  // namespace vantrel::cli
