// Vantrel's file layer: packing and unpacking files by name, with care
// that no data is lost. The format is in docs/format.md, everything but
// files in vantrel/vantrel.h, which this header includes.
//
//   - options:      SourceOptions and DestOptions, and one type per call
//                   made of them and vantrel.h's PackOptions/UnpackOptions;
//   - file calls:   PackFile, UnpackFile, TestFile by name, and PackToFile,
//                   UnpackToFile from a stream into a file;
//   - for a caller that moves the bytes itself: OpenSourceFile,
//                   StandardInput/StandardOutput, ScratchFile;
//   - leftovers:    IsTemporaryName, RemovePendingTemporaryFiles;
//   - folders held open: Folder, FileAt, and the file calls over them, for
//                   work in folders that others can write.
//
// vantrel/vantrel.h alone has no file access, as zlib and lz4 keep theirs
// apart: a caller of these calls includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "vantrel/vantrel.h"

namespace vantrel {

// ---- Options of the file calls ---------------------------------------------

// When the file calls flush an output to the disk before it is put in place.
enum class SyncPolicy {
  // Only where a crash could lose data: an output that replaces an existing
  // file. A new output beside a source that stays needs no flush: if a crash
  // takes it, nothing was lost, and the caller can make it again.
  WhereNeeded,
  // Every output and the rename in its folder: for a caller that removes the
  // source afterwards, or wants every output on the disk when the call returns.
  Always,
  // Every output, but not its folder: after a crash an output is complete or
  // not there at all. For a caller that flushes each folder once, when all
  // its outputs are in place (one flush for a folder of small files instead
  // of one per file).
  FilesOnly,
};

// A file whatever name leads to it: its device and inode (volume serial and
// file index on Windows).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// How a file call opens its source by name: PackFile, UnpackFile, TestFile,
// OpenSourceFile.
struct SourceOptions {
  // Whether a source that is a symbolic link is followed. The default suits a
  // caller whose user picked the file; a tool that walks folders others can
  // write sets false, and such a source fails with SourceUnreadable.
  bool followSourceLink = true;
  // When set, the source must still be this file once open (the one a walk
  // saw); a name swapped since fails with SourceUnreadable.
  std::optional<FileIdentity> sourceIdentity;
};

// How a file call puts its output in place: PackFile, UnpackFile,
// PackToFile, UnpackToFile.
struct DestOptions {
  // Whether an existing destination is replaced. When false, one that exists
  // at the moment the output is put in place (also one that appeared while it
  // was written) stays, and the call fails with DestUnwritable and
  // std::errc::file_exists.
  bool replaceDestination = true;
  // Which outputs are flushed to the disk (see SyncPolicy).
  SyncPolicy sync = SyncPolicy::WhereNeeded;
};

// PackToFile: a stream packed into a file.
struct PackToFileOptions : PackOptions, DestOptions {};
// PackFile: a file by name packed into a file; also serves PackToFile,
// PackStream and Pack.
struct PackFileOptions : PackToFileOptions, SourceOptions {
  // Give the output the source's permission bits (never set-user-ID,
  // set-group-ID or sticky) and modification time, and, where the process
  // may (root), the source's owner, as gzip does. Otherwise a new output gets
  // the permissions any new file gets there (0666 less the umask, or the
  // folder's default ACL), and a replaced one keeps its permission bits
  // (again without those three); either way it belongs to the caller.
  bool copyMetadata = false;
};

// UnpackToFile: a stream unpacked into a file.
struct UnpackToFileOptions : UnpackOptions, DestOptions {};
// UnpackFile: a packed file by name unpacked into a file; also serves
// UnpackToFile, UnpackStream and Unpack.
struct UnpackFileOptions : UnpackToFileOptions, SourceOptions {
  bool copyMetadata = false;  // as PackFileOptions::copyMetadata
};

// TestFile: a packed file by name unpacked to nowhere.
struct TestFileOptions : UnpackOptions, SourceOptions {};

// ---- The file calls --------------------------------------------------------
// Paths are UTF-8. The destination is written under a temporary name in its
// folder and renamed over `destName` only once the whole run succeeded, and
// after its data is flushed to the disk when it replaces a file (or always,
// with SyncPolicy::Always or FilesOnly): on every failure and after a crash an existing
// destination keeps its content, and no partial or temporary file is left.
// Sources are never changed.
//
// The destination's folder must exist. A destination that is a folder, a
// device or a pipe, a name longer than its folder allows, or a folder that
// cannot be written is refused (DestUnwritable) before any data is coded. A
// symbolic link as destination is replaced itself, never followed. A
// replaced file's other hard links, if any, keep the old content. The
// temporary file is created readable by its owner only and gets its final
// permissions once complete.

// Packs `sourceName` into the packed file `destName`. Refuses a source of
// 4 GiB or more (SourceTooLarge) and the same file as source and destination
// (SameFile) before anything is written.
[[nodiscard]] VANTREL_API Result PackFile(const std::string& sourceName,
                                          const std::string& destName,
                                          const PackFileOptions& options = {});

// Unpacks the packed file `sourceName` into `destName`. NotPacked for a file
// shorter than 4 bytes or whose header claims more than the data can hold
// (found before anything is written), SizeLimitExceeded for one that
// announces more than UnpackOptions::maxSize (before the destination is
// created); DataTruncated when the data ends before the announced size is
// restored.
// Result::trailingBytes counts bytes after the stream, from the file's size:
// they are ignored, and not read (but for a check value at either end).
[[nodiscard]] VANTREL_API Result UnpackFile(const std::string& sourceName,
                                            const std::string& destName,
                                            const UnpackFileOptions& options = {});

// Tests the packed file `sourceName`: unpacks it to nowhere.
[[nodiscard]] VANTREL_API Result TestFile(const std::string& sourceName,
                                          const TestFileOptions& options = {});

// PackStream and UnpackStream into a file, with the file level's care for
// the destination: for a source that is a stream (a pipe copied aside, say).
// The destination is created before anything is read, so a hopeless one
// fails first; so does a source whose Size() is unknown (SourceUnreadable)
// or 4 GiB or more (SourceTooLarge) when packing.
[[nodiscard]] VANTREL_API Result PackToFile(ReadStream& source, const std::string& destName,
                                            const PackToFileOptions& options = {});
[[nodiscard]] VANTREL_API Result UnpackToFile(ReadStream& source, const std::string& destName,
                                              const UnpackToFileOptions& options = {});

// Opens `sourceName` for reading as the file calls open their sources, for a
// caller that reads it as a stream itself (to standard output, say): only a
// regular file, a symbolic link only with SourceOptions::followSourceLink,
// and only the file SourceOptions::sourceIdentity names when that is set.
// Size() is the file's length when opened; the stream does not hold the reads
// to it (wrap it in a SizedReader for that). On failure it returns null and
// sets `error`: the system's error, or a FileError (NotRegularFile,
// SymbolicLink, SourceChanged). The file stays open until the stream is
// destroyed; on Windows others may read it meanwhile, not change it.
[[nodiscard]] VANTREL_API std::unique_ptr<ReadStream> OpenSourceFile(const std::string& sourceName,
                                                                     const SourceOptions& options,
                                                                     std::error_code& error);

// Standard input and output as streams, in binary mode. They are not closed.
VANTREL_API std::unique_ptr<ReadStream> StandardInput();
// Standard input for a program that stops on a signal: when a signal
// interrupts a read that waits for data (a handler installed without
// SA_RESTART), `stopWaiting` is asked; true ends the read with that error
// (std::errc::interrupted), false waits on, as StandardInput() always does.
// On Windows a read that CancelIoEx ends fails on its own, and `stopWaiting`
// is not asked.
VANTREL_API std::unique_ptr<ReadStream> StandardInput(std::function<bool()> stopWaiting);
VANTREL_API std::unique_ptr<WriteStream> StandardOutput();

// Data held aside for a while, such as a pipe's bytes, whose length packing
// needs before them: a new file in the temporary folder
// (std::filesystem::temp_directory_path(), else /tmp on POSIX), readable and
// writable by its owner only, and gone once this is destroyed, however the
// process ends: on POSIX it never has a name (or loses it at once where the
// file system cannot do without), on Windows the system deletes it when its
// handle closes. Write appends until Reader() is first called; nothing may be
// written after that.
class VANTREL_API ScratchFile : public WriteStream {
 public:
  // Null, with `error` set, when no such file can be created.
  [[nodiscard]] static std::unique_ptr<ScratchFile> Create(std::error_code& error);
  // The bytes written so far, from the first, as a stream whose Size() is
  // their count; valid while this lives, and nothing may be written
  // meanwhile.
  virtual std::unique_ptr<ReadStream> Reader() = 0;
};

// Whether `fileName` (a name without folder) is one of the temporary names
// the file level writes under: ".NAME.<16 hex digits>.tmp". One that is left
// (after a crash or a SIGKILL) is no file of the user's.
VANTREL_API bool IsTemporaryName(const std::string& fileName);

// Removes the temporary files of file operations still running in this
// process, for a signal handler that is about to end it: async-signal-safe,
// and nothing else in the library may be used after it. On Windows it is
// safe in a console control handler.
VANTREL_API void RemovePendingTemporaryFiles() noexcept;

// ---- Folders held open ------------------------------------------------------
// A path is looked up anew each time it is used, so a folder on it that
// another user renames or swaps for a link in between can send the work
// somewhere else. A Folder is a folder opened once: files named in it by one
// name each (a FileAt) stay in that folder whatever happens to the path that
// led there. For work in folders that others can write, or run by a user
// with more rights than theirs.

// What a name in a folder is, as Folder::Stat and Folder::List see it.
enum class FileKind { Regular, Folder, SymbolicLink, Other, Unknown };

struct FileStatus {
  FileKind kind = FileKind::Unknown;
  FileIdentity identity;
  std::uint64_t size = 0;   // a regular file's length
  std::uint64_t links = 1;  // its names (hard links)
};

class VANTREL_API Folder {
 public:
  // One name of a folder's listing, and its kind where the listing tells it
  // for free (Unknown where a Stat must tell).
  struct Entry {
    std::string name;
    FileKind kind = FileKind::Unknown;
  };

  Folder() noexcept = default;  // no folder
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder `path` leads to, following links on the way and at its
  // end, as a path the user gave is meant. Not IsOpen(), with `error` set,
  // when there is none.
  [[nodiscard]] static Folder Open(const std::string& path, std::error_code& error);
  // Opens the folder `name` in this one (a single name, no separator),
  // never through a symbolic link or another kind of redirection (a
  // junction or mount point on Windows): such a name fails with
  // FileError::SymbolicLink.
  [[nodiscard]] Folder OpenFolder(const std::string& name, std::error_code& error) const;

  bool IsOpen() const { return handle_ != Closed; }
  // The folder itself, as it was when opened.
  const FileIdentity& Identity() const { return identity_; }

  // What `name` in this folder is: with `followLink`, what a link there
  // leads to.
  std::error_code Stat(const std::string& name, bool followLink, FileStatus& status) const;
  // Every name in the folder but "." and "..", in the order the system
  // gives them.
  std::error_code List(std::vector<Entry>& entries) const;
  // Removes `name` from this folder, only while it is still the file
  // `identity` names (else FileError::SourceChanged), and never what a link
  // there leads to.
  std::error_code Remove(const std::string& name, const FileIdentity& identity) const;
  // Flushes the folder's entries (new names, renames) to the disk; nothing
  // on Windows, which flushes folders on its own.
  std::error_code Sync() const;

  // The system's handle (a descriptor on POSIX, a HANDLE on Windows), still
  // owned by this.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  static constexpr std::intptr_t Closed = -1;
  Folder(std::intptr_t handle, const FileIdentity& identity)
      : handle_(handle), identity_(identity) {}
  std::intptr_t handle_ = Closed;
  FileIdentity identity_;
};

// A file given as one name in a folder held open, or, without a folder, as
// a path. The file calls below take either; through a folder nothing but
// that last name is looked up, and it may hold no separator.
struct FileAt {
  const Folder* folder = nullptr;  // must stay open during the call
  std::string name;
  // How messages (Result::path) name the file; `name` when empty.
  std::string label;

  FileAt() = default;
  // A path, followed as the system follows paths.
  explicit FileAt(std::string path) : name(std::move(path)) {}
  FileAt(const Folder& in, std::string fileName, std::string messageName = {})
      : folder(&in), name(std::move(fileName)), label(std::move(messageName)) {}
  const std::string& Label() const { return label.empty() ? name : label; }
};

// The same calls as those below that take names, for files given in held
// folders (or, with FileAt(path), by path). The source, its check against
// the destination, the temporary output, its rename and a replaced file's
// metadata all go through the FileAt's folder.
[[nodiscard]] VANTREL_API Result PackFile(const FileAt& source, const FileAt& dest,
                                          const PackFileOptions& options = {});
[[nodiscard]] VANTREL_API Result UnpackFile(const FileAt& source, const FileAt& dest,
                                            const UnpackFileOptions& options = {});
[[nodiscard]] VANTREL_API Result TestFile(const FileAt& source,
                                          const TestFileOptions& options = {});
[[nodiscard]] VANTREL_API Result PackToFile(ReadStream& source, const FileAt& dest,
                                            const PackToFileOptions& options = {});
[[nodiscard]] VANTREL_API Result UnpackToFile(ReadStream& source, const FileAt& dest,
                                              const UnpackToFileOptions& options = {});
[[nodiscard]] VANTREL_API std::unique_ptr<ReadStream> OpenSourceFile(const FileAt& source,
                                                                     const SourceOptions& options,
                                                                     std::error_code& error);

}  // namespace vantrel

#include "vantrel/deprecated_files.h"
