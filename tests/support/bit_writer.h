// A bit writer for crafting packed streams by hand, and a bit-string view of
// bytes for comparing codes.
//
// Fields go in most significant bit first, as in a packed stream; the last
// byte is completed with 0 bits. Write one field per line with a comment:
//
//   TestBitWriter w;
//   w.Bits("11000101");  // symbol 313 (a 60-byte match) in the initial tree
//   w.Bits(0, 3);        // distance: prefix of upper 6 bits 0
//   w.Bits(0, 6);        // distance: lower 6 bits
//   std::vector<std::uint8_t> stream = w.Bytes();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::test {

class TestBitWriter {
 public:
  // Appends the `count` (0..32) low bits of `value`, most significant first.
  TestBitWriter& Bits(std::uint32_t value, int count);
  // Appends the bits spelled by '0' and '1'; spaces are skipped, anything else throws.
  TestBitWriter& Bits(std::string_view pattern);

  std::size_t BitCount() const { return bits_; }
  // The stream so far, its last byte padded with 0 bits.
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  void Bit(bool one);
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

// The first `bitCount` bits of `bytes` as '0'/'1' characters, most significant
// bit of each byte first; all bits when `bitCount` is npos.
std::string ToBitString(std::span<const std::uint8_t> bytes,
                        std::size_t bitCount = std::string::npos);

}  // namespace vantrel::test
