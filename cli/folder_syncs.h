// Flushing the folders that got outputs (--sync), once each at the end of
// the run.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "vantrel/files.h"

namespace vantrel::cli {

// The folders that received outputs whose names are still to be flushed to
// the disk (--sync): each is flushed once, however many outputs it got, and
// only while its path still leads to the folder that got them (no folder is
// held open meanwhile: a run may fill any number). A failure loses nothing
// and is not reported. Add is safe from any thread.
class FolderSyncs {
 public:
  // Notes the folder `folder` of the output `path`, which is in place.
  void Add(const std::string& path, const FileIdentity& folder);
  // Flushes each folder noted, then forgets them.
  void SyncAll();

 private:
  std::mutex mutex_;
  std::map<std::string, FileIdentity> folders_;
};

}  // namespace vantrel::cli
