// Spooling: a pipe copied aside to the library's ScratchFile, for packing,
// which must write the length before the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "vantrel/files.h"

namespace vantrel::cli {

// A private copy of a stream whose length is unknown beforehand (a pipe), so
// that packing can write the length first. The first MiB is held in memory,
// which is where most pipes end; a longer stream goes on to a temporary file
// through a small buffer, so memory stays bounded whatever the input's size.
// The file has no name: nothing is left of it once it is closed, however the
// process ends.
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
  std::unique_ptr<ReadStream> Reader();

  // What is held in memory before a file is made (public for the tests).
  static constexpr std::size_t HeldSize = std::size_t{1} << 20;

 private:
  // The whole copy until a file is made, then the block it goes through.
  // Not zero-filled: only the pages the input fills are ever touched.
  std::unique_ptr<std::uint8_t[]> held_;
  std::size_t heldSize_ = 0;  // bytes held while there is no file
  std::unique_ptr<ScratchFile> file_;
  std::uint64_t size_ = 0;
  std::error_code error_;
};

}  // namespace vantrel::cli
