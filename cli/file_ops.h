// Files as the tool sees them beside what the library does with them:
// counting a stream's bytes, flushing folders, and spooling a pipe to a
// temporary file. Inputs are opened through the library's file layer
// (vantrel::OpenSourceFile) and spooled to the library's ScratchFile; names
// are in names.h, the walk in walk.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "names.h"
#include "vantrel/files.h"

namespace vantrel::cli {

// ---- Reading ---------------------------------------------------------------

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

// ---- Spooling --------------------------------------------------------------

// A private temporary copy of a stream whose length is unknown beforehand
// (a pipe), so that packing can write the length first. It goes through a
// small buffer: memory stays bounded whatever the input's size. The file has
// no name: nothing is left of it once it is closed, however the process ends.
class Spool {
 public:
  enum class Outcome { Ok, TooLarge, ReadFailed, WriteFailed, Stopped };

  // Copies all of `source`, refusing `limit` bytes or more (TooLarge).
  // `keepGoing` is asked after each block with the bytes so far; false stops.
  Outcome Fill(ReadStream& source, std::uint64_t limit,
               const std::function<bool(std::uint64_t)>& keepGoing);
  std::uint64_t Size() const { return size_; }
  std::error_code Error() const { return error_; }
  // The copy as a stream, from its start, whose Size() is the copy's; valid
  // while the Spool lives.
  std::unique_ptr<ReadStream> Reader() { return file_->Reader(); }

 private:
  std::unique_ptr<ScratchFile> file_;
  std::uint64_t size_ = 0;
  std::error_code error_;
};

}  // namespace vantrel::cli
