// The walk through a folder's tree. Every folder is opened relative to the
// one it is in, never through a link, and each entry is handed on with its
// folder held open: what is done with a file later concerns that folder,
// whatever is renamed or swapped on the path to it meanwhile. The walk
// decides each entry's kind once, and nothing it found is looked up again
// by a path.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "vantrel/files.h"

namespace vantrel::cli {

// One entry found below the walk's root, or a folder that could not be
// read or entered (`error` set).
struct WalkEntry {
  std::string path;                      // for messages: the root's path and the names below
  std::string name;                      // its name in `folder`
  std::shared_ptr<const Folder> folder;  // the folder it is in, held open
  FileStatus status;                     // the entry itself, never what a link leads to
  // What a link leads to, where links are looked through; unset for a
  // link that leads nowhere (`targetError` says why).
  std::optional<FileStatus> target;
  std::error_code targetError;
  std::error_code error;
};

// Levels of folders below the root the walk enters, at most: a folder
// deeper than this is passed on with the error WalkTooDeep() and not
// entered, and the rest is walked.
inline constexpr std::size_t MaxWalkDepth = 65536;
// The error of a folder the walk does not enter because it lies too deep.
std::error_code WalkTooDeep();
// Folders on the way down that the walk itself keeps open besides the root.
inline constexpr std::size_t WalkOpenLevels = 16;

// Calls `visit` for everything below `root` (named `rootPath` in messages),
// folders entered depth first, names in sorted order; folders themselves are
// passed on only when they cannot be read or entered. Stops when `visit`
// returns false. With `lookThroughLinks`, a link's target is asked too.
// `maxDepth`: the levels it enters (tests choose fewer).
//
// Memory grows with the depth and the entries of the folders on the way,
// nothing is recursed on the call stack, and the walk itself holds a bounded
// number of folders open at any depth (a folder it left is reopened through
// the one below it, and checked).
void WalkTree(std::shared_ptr<const Folder> root, const std::string& rootPath,
              bool lookThroughLinks, const std::function<bool(WalkEntry&&)>& visit,
              std::size_t maxDepth = MaxWalkDepth);

}  // namespace vantrel::cli
