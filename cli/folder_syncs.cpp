/*
 * Notes output folders by path under a mutex, then flushes those whose path still opens the same
 * folder.
 */
#include "folder_syncs.h"

#include <filesystem>

#include "names.h"
#include "seam.h"

namespace vantrel::cli {

void FolderSyncs::Add(const std::string& path, const FileIdentity& folder) {
  const std::filesystem::path parent = PathOf(path).parent_path();
  std::lock_guard lock(mutex_);
  folders_.emplace(parent.empty() ? std::string(".") : NameOf(parent), folder);
}

void FolderSyncs::SyncAll() {
  std::lock_guard lock(mutex_);
  for (const auto& [path, identity] : folders_) {
    seam::Reached("sync", path);
    std::error_code error;
    const Folder folder = Folder::Open(path, error);
    // A folder replaced since Add has another identity and is skipped, as is one that fails to
    // open.
    if (!error && folder.Identity() == identity) folder.Sync();
  }
  folders_.clear();
}

}  // namespace vantrel::cli
