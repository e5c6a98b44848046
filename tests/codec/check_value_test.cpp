// The check value's CRC-32 and trailer.
#include "check_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>
#ifdef VANTREL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace vantrel::detail {
namespace {

TEST(Crc32Test, KnownValues) {
  // With no bytes, the starting value comes back unchanged.
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

#ifdef VANTREL_HAVE_ZLIB
// Every length and alignment around the eight-byte steps, and data given in
// pieces, against zlib's.
TEST(Crc32Test, MatchesZlibForEveryLengthOffsetAndSplit) {
  std::vector<std::uint8_t> data(70'000);
  std::mt19937 random(5);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  for (std::size_t offset = 0; offset < 8; ++offset) {
    // Sizes 0 to 79 give zero to nine whole eight-byte steps, with each remainder of 0 to 7 bytes.
    for (std::size_t size = 0; size < 80; ++size) {
      const auto expected =
          static_cast<std::uint32_t>(crc32(0, data.data() + offset, static_cast<uInt>(size)));
      ASSERT_EQ(Crc32(0, data.data() + offset, size), expected) << offset << " " << size;
    }
  }
  const auto whole =
      static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  for (const std::size_t split : {std::size_t{1}, std::size_t{4095}, std::size_t{33'333}}) {
    // The finished CRC of the first piece is the starting value for the second, so a caller can
    // feed data in blocks. The splits are odd, so the second piece starts at an odd offset.
    const std::uint32_t first = Crc32(0, data.data(), split);
    EXPECT_EQ(Crc32(first, data.data() + split, data.size() - split), whole) << split;
  }
}
#endif

TEST(TrailerTest, MadeTrailerParsesBackAndDamageIsNoTrailer) {
  const Trailer trailer = MakeTrailer(0xCBF43926, 123456);
  // Both numbers are stored low byte first: 123456 is 0x0001E240, hence 40 E2 01 00.
  EXPECT_EQ(std::vector<std::uint8_t>(trailer.begin(), trailer.begin() + 12),
            (std::vector<std::uint8_t>{'V', 'C', 'K', '1', 0x26, 0x39, 0xF4, 0xCB, 0x40, 0xE2, 0x01,
                                       0x00}));
  const auto fields = ParseTrailer(trailer);
  // Stops the test here on failure, since the next lines dereference the result.
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->dataCrc, 0xCBF43926u);
  EXPECT_EQ(fields->unpackedSize, 123456u);

  // Flips one bit in each byte in turn, so damage to the CRC or size fields must be noticed too,
  // not just to the leading letters.
  for (std::size_t i = 0; i < TrailerSize; ++i) {
    Trailer damaged = trailer;
    damaged[i] ^= 0x10;
    EXPECT_FALSE(ParseTrailer(damaged)) << "byte " << i;
  }
  // Undamaged bytes cut to 15 must be refused as well.
  EXPECT_FALSE(ParseTrailer(std::span(trailer).first(15)));
}

}  // namespace
}  // namespace vantrel::detail
