/*
 * Notes the folders of finished outputs to flush them later, and copies a stream into a scratch
 * file so that its length is known before it is reread.
 */
#include "file_ops.h"

#include <filesystem>
#include <vector>

#include "platform.h"
#include "seam.h"

namespace vantrel::cli {

namespace fs = std::filesystem;

// ---- Flushing folders --------------------------------------------------------

void FolderSyncs::Add(const std::string& path, const FileIdentity& folder) {
  const fs::path parent = PathOf(path).parent_path();
  std::lock_guard lock(mutex_);
  // A bare "a.txt" has an empty parent and is noted as "."; a path noted before keeps its first
  // identity.
  folders_.emplace(parent.empty() ? std::string(".") : NameOf(parent), folder);
}

void FolderSyncs::SyncAll() {
  std::lock_guard lock(mutex_);
  for (const auto& [path, identity] : folders_) {
    seam::Reached("sync", path);
    std::error_code error;
    const Folder folder = Folder::Open(path, error);
    if (!error && folder.Identity() == identity) folder.Sync();
  }
  folders_.clear();
}

// ---- Spooling --------------------------------------------------------------

Spool::Outcome Spool::Fill(ReadStream& source, std::uint64_t limit,
                           const std::function<bool(std::uint64_t)>& keepGoing) {
  file_ = ScratchFile::Create(error_);
  if (!file_) return Outcome::WriteFailed;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  for (;;) {
    const std::size_t n = source.Read(buffer.data(), buffer.size(), error_);
    // Tested before the count, since a failed read may also return 0 and would pass for the end.
    if (error_) return Outcome::ReadFailed;
    if (n == 0) return Outcome::Ok;
    size_ += n;
    // With a limit of 100, 99 bytes pass; 100 are refused before this block is written.
    if (size_ >= limit) return Outcome::TooLarge;
    file_->Write(buffer.data(), n, error_);
    if (error_) return Outcome::WriteFailed;
    if (!keepGoing(size_)) return Outcome::Stopped;
  }
}

}  // namespace vantrel::cli
