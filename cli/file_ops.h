// Files as the tool sees them: output names, what kind of file a name is,
// the walk through directories, reading a file as a stream, and spooling a
// pipe to a temporary file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "vantrel/vantrel.h"

namespace vantrel::cli {

// ---- Names -----------------------------------------------------------------
// Names are UTF-8 strings, as the library's; these convert for the file system.

std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

bool HasSuffix(const std::string& name, const std::string& suffix);
// The packed file's name for `input`.
std::string PackedName(const std::string& input, const std::string& suffix);
// The unpacked file's name for the packed file `input`: the suffix removed.
// nullopt when the name does not end in the suffix or nothing would be left.
std::optional<std::string> UnpackedName(const std::string& input, const std::string& suffix);

// ---- Kinds -----------------------------------------------------------------

enum class FileKind { Missing, Regular, Directory, SymbolicLink, Other };

// The kind of `path` itself (a link is not followed); `error` tells why a
// missing one cannot be seen.
FileKind KindOf(const std::string& path, std::error_code& error);
// The kind of what `path` leads to, following links.
FileKind TargetKindOf(const std::string& path, std::error_code& error);
// Whether `path` names something, a dangling link included.
bool Exists(const std::string& path);
// Whether the two names lead to one file (hard or symbolic links included).
bool SameFile(const std::string& a, const std::string& b);
std::optional<std::uint64_t> FileSize(const std::string& path);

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

// ---- Reading ---------------------------------------------------------------

// A regular file as a stream; Size() is its length when opened. Packing reads
// it through a SizedReader, so that the header matches what is packed.
class FileReader final : public ReadStream {
 public:
  // Only a regular file, only the one planned (`identity`), and a link only
  // when `followLink`.
  static std::unique_ptr<FileReader> Open(const std::string& path, bool followLink,
                                          const std::optional<FileIdentity>& identity,
                                          std::error_code& error);
  FileReader(std::FILE* file, std::uint64_t size, bool owned)
      : file_(file), size_(size), owned_(owned) {}
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override;
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  std::FILE* file_;
  std::uint64_t size_;
  bool owned_;
};

// Counts the bytes another stream delivers.
class CountingReader final : public ReadStream {
 public:
  explicit CountingReader(ReadStream& inner) : inner_(inner) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const std::size_t n = inner_.Read(buffer, count, error);
    bytes_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return inner_.Size(); }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  ReadStream& inner_;
  std::uint64_t bytes_ = 0;
};

// ---- Flushing folders --------------------------------------------------------

// The folders that received outputs whose names are still to be flushed to
// the disk (--sync): each is flushed once, however many outputs it got.
// Add is safe from any thread.
class FolderSyncs {
 public:
  // Notes the folder of the output `path`, which is in place.
  void Add(const std::string& path);
  // Flushes each folder noted, then forgets them.
  void SyncAll();

 private:
  std::mutex mutex_;
  std::set<std::string> folders_;
};

// ---- Spooling --------------------------------------------------------------

// A private temporary copy of a stream whose length is unknown beforehand
// (a pipe), so that packing can write the length first. It goes through a
// small buffer: memory stays bounded whatever the input's size. The file has
// no name: nothing is left of it once it is closed, however the process ends.
class Spool {
 public:
  enum class Outcome { Ok, TooLarge, ReadFailed, WriteFailed, Stopped };

  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Copies all of `source`, refusing `limit` bytes or more (TooLarge).
  // `keepGoing` is asked after each block with the bytes so far; false stops.
  Outcome Fill(ReadStream& source, std::uint64_t limit,
               const std::function<bool(std::uint64_t)>& keepGoing);
  std::uint64_t Size() const { return size_; }
  std::error_code Error() const { return error_; }
  // The copy as a stream, from its start; valid while the Spool lives.
  std::unique_ptr<FileReader> Reader();

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::error_code error_;
};

}  // namespace vantrel::cli
