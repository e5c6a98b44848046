// Streams over memory for the packing tests: a source that hands out its
// bytes in pieces of at most `piece` (or of sizes drawn from 1..piece), with
// or without telling its size, and a sink that keeps what it gets.
#pragma once

#include <algorithm>
#include <optional>
#include <random>

#include "test_files.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {

class PieceReader final : public ReadStream {
 public:
  enum class Pieces { Whole, Varied };
  PieceReader(const Bytes& data, std::size_t piece, Pieces pieces = Pieces::Whole,
              bool sized = false, unsigned seed = 5)
      : data_(data), piece_(piece), vary_(pieces == Pieces::Varied), sized_(sized), random_(seed) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    std::size_t n = std::min({count, piece_, data_.size() - position_});
    if (vary_ && n > 1) n = 1 + random_() % n;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n,
                static_cast<std::uint8_t*>(buffer));
    position_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override {
    return sized_ ? std::optional<std::uint64_t>(data_.size()) : std::nullopt;
  }

 private:
  const Bytes& data_;
  std::size_t piece_;
  bool vary_;
  bool sized_;
  std::size_t position_ = 0;
  std::mt19937 random_;
};

class BytesWriter final : public WriteStream {
 public:
  void Write(const void* buffer, std::size_t count, std::error_code&) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + count);
  }
  Bytes bytes;
};

}  // namespace vantrel::test
