// The file layer under the file calls: input files, and output files that
// appear under their final name only once they are complete.
//
// FileSystem is an interface so that tests can inject faults (a write that
// fails at block n, a failed rename...) between the file calls and the
// platform. NativeFileSystem() is the platform's: POSIX
// (posix_file_system.cpp) or Win32 (win32_file_system.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "vantrel/files.h"

namespace vantrel::detail {

struct FileInfo {
  FileIdentity id;  // across names: symbolic links and hard links included
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;    // permission bits (POSIX); 0 where there are none
  std::int64_t mtimeNs = 0;  // modification time, ns since the epoch
  std::uint32_t uid = 0;     // owner (POSIX)
  std::uint32_t gid = 0;
};

class InputFile : public ReadStream {
 public:
  // Information taken when the file was opened.
  virtual const FileInfo& Info() const = 0;
  std::optional<std::uint64_t> Size() const override { return Info().size; }
};

// Bytes go to a temporary file beside the final name; until Commit succeeds
// the final name is untouched. Destroying an uncommitted file removes the
// temporary file.
class OutputFile : public WriteStream {
 public:
  // Permission bits, owner and modification time for the file, applied by
  // Sync. Bits beyond 0777 are dropped; an owner the process may not give is
  // not given.
  virtual void SetMode(std::uint32_t mode) = 0;
  virtual void SetOwner(std::uint32_t uid, std::uint32_t gid) = 0;
  // Whether Sync flushes a file that replaces nothing, and whether Rename
  // syncs the folder; a file that replaces another is always flushed.
  void SetSyncPolicy(SyncPolicy policy) {
    syncAlways_ = policy != SyncPolicy::WhereNeeded;
    syncFolder_ = policy == SyncPolicy::Always;
  }
  virtual void SetModificationTime(std::int64_t mtimeNs) = 0;

  // Puts the file in place: Sync, Close, Rename, in this order. On the first
  // failure the temporary file is discarded and that error returned, so the
  // final name keeps what it had and nothing is left behind.
  std::error_code Commit() {
    std::error_code error = Sync();
    if (!error) error = Close();
    if (!error) error = Rename();
    if (error) Discard();
    return error;
  }

  // The steps of Commit. They are public so that a layer that wraps another
  // (a test's fault injection) can forward them one by one.
  //
  // Applies mode and time, and flushes the data to the disk where the policy
  // asks: the name of an existing file must not point at the new file before
  // its data is safe, or a crash could leave an empty file where the old one was.
  virtual std::error_code Sync() = 0;
  // Closes the file. After a failed close the file is closed all the same.
  virtual std::error_code Close() = 0;
  // Renames the closed file over the final name, in one step that never
  // follows a link at that name and, when replacing was not allowed, fails
  // with file_exists rather than replace anything that appeared meanwhile.
  virtual std::error_code Rename() = 0;
  // Closes the file if it is open and removes it, unless it was renamed.
  virtual void Discard() = 0;

 protected:
  bool syncAlways_ = true;
  bool syncFolder_ = true;
};

// Files are given as FileAt: a name in a folder held open, or a path.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Follows symbolic links. An error when the name leads nowhere.
  virtual std::error_code Stat(const FileAt& file, FileInfo& info) = 0;
  // Opens a regular file for reading; refuses folders, devices, pipes and
  // what `rules` exclude, all checked on the open file.
  virtual std::error_code OpenInput(const FileAt& file, const SourceOptions& rules,
                                    std::unique_ptr<InputFile>& input) = 0;
  // Creates the temporary file for `final`, readable by its owner only, in
  // the folder held (or the one the path names, opened once). Refuses a
  // final name that is a folder, a device or a pipe, a name too long for
  // its folder, and an existing file unless `replace`. A symbolic link at
  // the final name is replaced itself. The output is meant to get the
  // permission bits a new file would get, or those of the regular file it
  // replaces, without set-user-ID, set-group-ID and sticky bits.
  virtual std::error_code CreateOutput(const FileAt& final, bool replace,
                                       std::unique_ptr<OutputFile>& output) = 0;
};

// Whether `file` may be looked up as it is: through a folder, only a single
// name, free of separators; a path may be anything.
std::error_code CheckFileAt(const FileAt& file);

FileSystem& NativeFileSystem();

// Closes the system's handle of a Folder.
void CloseFolderHandle(std::intptr_t handle);

}  // namespace vantrel::detail
