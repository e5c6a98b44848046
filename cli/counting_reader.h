// A stream's bytes counted as they are read: what a job's source delivered,
// for the progress and for what an unpacking read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>

#include "vantrel/files.h"

namespace vantrel::cli {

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

}  // namespace vantrel::cli
