// The check value's CRC-32 and trailer.
#include "check_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>
#ifdef VANTREL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace vantrel::detail {
namespace {

// Both ways of computing it: Crc32 (folding where the processor can) and
// the tables it falls back on elsewhere.
struct Crc32Way {
  const char* name;
  std::uint32_t (*crc)(std::uint32_t, const void*, std::size_t);
};
constexpr Crc32Way Crc32Ways[] = {{"Crc32", Crc32}, {"Crc32ByTables", Crc32ByTables}};

TEST(Crc32Test, KnownValues) {
  for (const auto& way : Crc32Ways) {
    SCOPED_TRACE(way.name);
    EXPECT_EQ(way.crc(0, "", 0), 0u);
    EXPECT_EQ(way.crc(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(way.crc(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  }
}

#ifdef VANTREL_HAVE_ZLIB
// Every length and alignment around the eight-byte steps of the tables and
// the 16- and 64-byte steps of folding (several 64-byte blocks, then 16-byte
// ones, then bytes for the tables), and data given in pieces, against zlib's.
TEST(Crc32Test, MatchesZlibForEveryLengthOffsetAndSplit) {
  std::vector<std::uint8_t> data(70'000);
  std::mt19937 random(5);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  for (const auto& way : Crc32Ways) {
    SCOPED_TRACE(way.name);
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (std::size_t size = 0; size < 400; ++size) {
        const auto expected =
            static_cast<std::uint32_t>(crc32(0, data.data() + offset, static_cast<uInt>(size)));
        ASSERT_EQ(way.crc(0, data.data() + offset, size), expected) << offset << " " << size;
      }
    }
    const auto whole =
        static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    for (const std::size_t split : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                    std::size_t{4095}, std::size_t{33'333}, std::size_t{69'990}}) {
      const std::uint32_t first = way.crc(0, data.data(), split);
      EXPECT_EQ(way.crc(first, data.data() + split, data.size() - split), whole) << split;
    }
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

// The collector finds a check value right after the stream's end, which the
// decoder tells only once it has read up to a block past it, whether the
// rest is fed or counted from a length; a well-formed one only at the very
// end means damage moved the end.
TEST(TrailerTest, CollectorFindsTheCheckValueAfterTheStreamsEnd) {
  constexpr std::size_t StreamBytes = 10'000;
  std::mt19937 random(11);
  struct Case {
    const char* name;
    std::size_t piece;  // bytes fed at a time
    std::size_t ahead;  // bytes fed past the stream before its end is told
    std::size_t extra;  // bytes after the check value
    bool skip;          // the rest counted from the length, the last 16 fed
    int endMoved;       // where the stream is told to end, against its end
    Status status;
    bool checked;
    std::uint64_t trailing;
  };
  const Case cases[] = {
      {"fed to the end", 4096, 4096, 0, false, 0, Status::Ok, true, 0},
      {"byte by byte", 1, 2, 3, false, 0, Status::Ok, true, 3},
      {"in pieces larger than it keeps", SIZE_MAX, 0, 20'000, false, 0, Status::Ok, true, 20'000},
      {"counted from the length", 4096, 100, 50'000, true, 0, Status::Ok, true, 50'000},
      {"end told before the check value is fed", 7, 0, 5, false, 0, Status::Ok, true, 5},
      {"end told a whole Keep too late", 4096, TrailerCollector::Keep + 1, 9000, false, 0,
       Status::Ok, false, 16 + 9000},
      {"damage moved the end", 512, 600, 0, false, -3, Status::CheckMismatch, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> input(StreamBytes + TrailerSize + c.extra);
    for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
    const Trailer trailer = MakeTrailer(0x1234, 777);
    std::copy(trailer.begin(), trailer.end(), input.begin() + StreamBytes);
    TrailerCollector collector;
    const auto feedTo = [&](std::size_t end) {
      while (collector.Offset() < end) {
        const auto at = static_cast<std::size_t>(collector.Offset());
        collector.Feed(input.data() + at, std::min(c.piece, end - at));
      }
    };
    feedTo(std::min(input.size(), StreamBytes + c.ahead));
    collector.StreamEnds(static_cast<std::uint64_t>(static_cast<int>(StreamBytes) + c.endMoved));
    if (c.skip) {
      feedTo(StreamBytes + TrailerSize);
      collector.Skip(input.size() - TrailerSize - collector.Offset());
    }
    feedTo(input.size());
    Result result;
    collector.Judge(777, 0x1234, result);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.checked, c.checked);
    if (result.ok()) {
      EXPECT_EQ(result.trailingBytes, c.trailing);
    }
  }
}

}  // namespace
}  // namespace vantrel::detail
