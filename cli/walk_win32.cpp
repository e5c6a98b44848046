// The walk through a folder's tree on Windows.
#include <algorithm>

#include "names.h"
#include "walk.h"

namespace vantrel::cli {

namespace fs = std::filesystem;

namespace {

void Walk(const fs::path& folder, std::vector<WalkEntry>& entries) {
  std::error_code error;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path());
  }
  if (error) {
    entries.push_back({NameOf(folder), FileKind::Directory, error, {}, {}});
    return;
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::error_code kindError;
    const FileKind kind = KindFrom(fs::symlink_status(name, kindError));
    if (kind == FileKind::Directory) {
      Walk(name, entries);
    } else {
      entries.push_back({NameOf(name), kind, kindError, {}, {}});
    }
  }
}

}  // namespace

std::vector<WalkEntry> WalkDirectory(const std::string& folder) {
  std::vector<WalkEntry> entries;
  Walk(PathOf(folder), entries);
  return entries;
}

// The walk records no folders here, and so no job asks to reach one.
HeldFolder::~HeldFolder() = default;

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  fd_ = other.Release();
  return *this;
}

std::error_code ReachFolder(const WalkedFolder&, HeldFolder&) {
  return {};
}

}  // namespace vantrel::cli
