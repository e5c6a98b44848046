// An optional side of a ReadStream: reads at any offset, for a source such
// as a regular file. Unpacking asks a source for it after the stream, so
// that the bytes after it are counted from the length and only the few a
// check value needs are read, however many there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace vantrel::detail {

class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  // The offset the stream's next Read starts at.
  virtual std::uint64_t Position() const = 0;
  // The source's length; an offset beyond it means that it does not know.
  virtual std::uint64_t Length() const = 0;
  // Up to `count` bytes from `offset`, fewer only at the end; the stream's
  // position stays where it was. On failure 0, with `error` set.
  virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                             std::error_code& error) = 0;
};

}  // namespace vantrel::detail
