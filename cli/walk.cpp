#include "walk.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vantrel::cli {

namespace {

// The walk keeps the deepest levels open, where it works; the others are
// let go and reopened on the way back up.
constexpr std::size_t OpenLevels = WalkOpenLevels;

enum class WalkError { TooDeep = 1, Moved };

class WalkCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantrel.walk"; }
  std::string message(int value) const override {
    if (value == static_cast<int>(WalkError::Moved))
      return "directory was moved or replaced while it was walked -- the rest of it skipped";
    return "directory lies too deep (more than " + std::to_string(MaxWalkDepth) +
           " levels) -- not entered";
  }
};

std::error_code Make(WalkError error) {
  static const WalkCategory category;
  return {static_cast<int>(error), category};
}

// A folder on the way from the root to where the walk is.
struct Level {
  std::shared_ptr<const Folder> folder;  // null once let go
  FileIdentity identity;
  std::string name;                    // in the level above; empty for the root
  std::size_t pathLength = 0;          // of the walk's path at this level
  std::vector<Folder::Entry> entries;  // sorted by name
  std::size_t next = 0;                // the next entry to pass on
};

// Opens `level` again after the walk let it go, through the folder below it
// that it just left (`child`, whose parent it must still be), or else down
// from the nearest level still open, each folder checked against the one
// the walk saw. WalkError::Moved when one is another folder now.
std::error_code Reopen(std::vector<Level>& levels, std::size_t index, const Folder* child) {
  Level& level = levels[index];
  std::error_code error;
  if (child) {
    Folder up = child->OpenFolder("..", error);
    if (!error && up.Identity() == level.identity) {
      level.folder = std::make_shared<const Folder>(std::move(up));
      return {};
    }
  }
  std::size_t open = index;
  while (!levels[open].folder) --open;  // the root is never let go
  for (std::size_t i = open + 1; i <= index; ++i) {
    Folder next = levels[i - 1].folder->OpenFolder(levels[i].name, error);
    if (!error && next.Identity() != levels[i].identity) error = Make(WalkError::Moved);
    if (error) {
      for (std::size_t k = open + 1; k < i; ++k) levels[k].folder.reset();
      return error;
    }
    levels[i].folder = std::make_shared<const Folder>(std::move(next));
  }
  // Only the level asked for stays open; the others are let go again.
  for (std::size_t i = open + 1; i < index; ++i) levels[i].folder.reset();
  return {};
}

std::error_code Listed(const Folder& folder, std::vector<Folder::Entry>& entries) {
  const std::error_code error = folder.List(entries);
  std::sort(entries.begin(), entries.end(),
            [](const Folder::Entry& a, const Folder::Entry& b) { return a.name < b.name; });
  return error;
}

// The entry's status, asked of its folder when the listing did not tell
// enough: a file's identity, size and links, a link's too where its target
// is asked.
void LookAt(const Folder& folder, const Folder::Entry& listed, bool lookThroughLinks,
            WalkEntry& entry) {
  entry.status.kind = listed.kind;
  const bool ask = listed.kind == FileKind::Unknown || listed.kind == FileKind::Regular ||
                   (listed.kind == FileKind::SymbolicLink && lookThroughLinks);
  if (ask) {
    if (const std::error_code error = folder.Stat(listed.name, false, entry.status)) {
      entry.status.kind = FileKind::Unknown;
      entry.targetError = error;  // gone since it was listed
      return;
    }
  }
  if (entry.status.kind == FileKind::SymbolicLink && lookThroughLinks) {
    FileStatus target;
    entry.targetError = folder.Stat(listed.name, true, target);
    if (!entry.targetError) entry.target = target;
  }
}

}  // namespace

std::error_code WalkTooDeep() {
  return Make(WalkError::TooDeep);
}

void WalkTree(std::shared_ptr<const Folder> root, const std::string& rootPath,
              bool lookThroughLinks, const std::function<bool(WalkEntry&&)>& visit,
              std::size_t maxDepth) {
  std::string path = rootPath;
  std::vector<Level> levels(1);
  levels[0].identity = root->Identity();
  levels[0].pathLength = path.size();
  if (const std::error_code error = Listed(*root, levels[0].entries)) {
    visit({path, {}, nullptr, {}, std::nullopt, {}, error});
    return;
  }
  levels[0].folder = std::move(root);

  while (!levels.empty()) {
    Level& here = levels.back();
    if (here.next == here.entries.size()) {
      // Back up: the level above goes on, reopened if the walk let it go.
      std::shared_ptr<const Folder> left = std::move(here.folder);
      levels.pop_back();
      if (levels.empty()) break;
      path.resize(levels.back().pathLength);
      if (!levels.back().folder) {
        if (const std::error_code lost = Reopen(levels, levels.size() - 1, left.get())) {
          if (!visit({path, {}, nullptr, {}, std::nullopt, {}, lost})) return;
          levels.back().next = levels.back().entries.size();
        }
      }
      continue;
    }
    const Folder::Entry& listed = here.entries[here.next++];
    WalkEntry entry;
    entry.path = path.ends_with('/') ? path + listed.name : path + '/' + listed.name;
    entry.name = listed.name;
    entry.folder = here.folder;
    LookAt(*here.folder, listed, lookThroughLinks, entry);
    if (entry.status.kind != FileKind::Folder) {
      if (!visit(std::move(entry))) return;
      continue;
    }
    if (levels.size() > maxDepth) {
      entry.error = WalkTooDeep();
      if (!visit(std::move(entry))) return;
      continue;
    }
    std::error_code error;
    Folder below = here.folder->OpenFolder(listed.name, error);
    if (error == FileError::SymbolicLink) {
      // Swapped for a link since it was listed: passed on as the link it
      // is now, never entered.
      LookAt(*here.folder, {listed.name, FileKind::SymbolicLink}, lookThroughLinks, entry);
      entry.status.kind = FileKind::SymbolicLink;
      if (!visit(std::move(entry))) return;
      continue;
    }
    Level next;
    if (!error) error = Listed(below, next.entries);
    if (error) {
      entry.error = error;
      if (!visit(std::move(entry))) return;
      continue;
    }
    next.identity = below.Identity();
    next.name = listed.name;
    next.folder = std::make_shared<const Folder>(std::move(below));
    path = std::move(entry.path);
    next.pathLength = path.size();
    levels.push_back(std::move(next));
    // The walk keeps the root and the deepest levels open, no more.
    if (levels.size() > OpenLevels + 1) levels[levels.size() - 1 - OpenLevels].folder.reset();
  }
}

}  // namespace vantrel::cli
