/*
 * Builds a byte vector bit by bit: both Bits overloads feed Bit, which alone appends to bytes_ and
 * advances bits_, so a field may start in the middle of a byte. ToBitString reads bytes back in
 * the same bit order.
 */
#include "bit_writer.h"

#include <stdexcept>

namespace vantrel::test {

void TestBitWriter::Bit(bool one) {
  // The new byte starts as zero, so 0 bits and the final padding need no write.
  if (bits_ % 8 == 0) bytes_.push_back(0);
  if (one) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (bits_ % 8)));
  ++bits_;
}

TestBitWriter& TestBitWriter::Bits(std::uint32_t value, int count) {
  if (count < 0 || count > 32) throw std::invalid_argument("bit count out of range");
  for (int i = count - 1; i >= 0; --i) Bit(((value >> i) & 1u) != 0);
  return *this;
}

TestBitWriter& TestBitWriter::Bits(std::string_view pattern) {
  for (const char ch : pattern) {
    if (ch == ' ') continue;
    // Bits spelled before the bad character have already been appended.
    if (ch != '0' && ch != '1') throw std::invalid_argument("bit pattern holds a non-bit");
    Bit(ch == '1');
  }
  return *this;
}

std::string ToBitString(std::span<const std::uint8_t> bytes, std::size_t bitCount) {
  if (bitCount == std::string::npos || bitCount > 8 * bytes.size()) bitCount = 8 * bytes.size();
  std::string out;
  out.reserve(bitCount);
  for (std::size_t i = 0; i < bitCount; ++i) {
    out += ((bytes[i / 8] >> (7 - i % 8)) & 1u) != 0 ? '1' : '0';
  }
  return out;
}

}  // namespace vantrel::test
