// Buffered byte input and output, and the bit reader and writer.
#include "bit_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "bit_writer.h"
#include "coder_harness.h"

namespace vantrel::detail {
namespace {

using test::MemoryIo;
using test::ToBitString;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A coder ready for I/O on memory; the input must outlive the fixture's use.
class BitIo : public ::testing::Test {
 protected:
  void Start(std::span<const uint8_t> input = {}, int32_t maxBlock = IoBufferSize) {
    io = std::make_unique<MemoryIo>(input, maxBlock);
    io->Bind(*coder);
    InitTables(*coder);
  }
  void TearDown() override { FreeTables(*coder); }

  std::unique_ptr<TCoder> coder = NewCoder();
  std::unique_ptr<MemoryIo> io;
};

// ---- FetchByte -------------------------------------------------------------

TEST_F(BitIo, EmptyInputAsksAgainOnEveryCall) {
  Start();
  EXPECT_EQ(FetchByte(*coder).Count, 0);
  EXPECT_THAT(io->reads, ElementsAre(0));
  EXPECT_EQ(FetchByte(*coder).Count, 0);
  EXPECT_EQ(FetchByte(*coder).Count, 0);
  EXPECT_THAT(io->reads, ElementsAre(0, 0, 0));
}

struct FetchCase {
  const char* name;
  size_t size;                 // input bytes
  int32_t maxBlock;            // most bytes one OnRead delivers
  std::vector<int32_t> reads;  // every OnRead result, the last after the input ends
};

TEST_F(BitIo, FetchByteAsksForBlocksOnlyWhenUsedUp) {
  const FetchCase cases[] = {
      {"one 4096-byte block", 4096, 4096, {4096, 0}},
      {"a 100-byte block, then 0", 100, 4096, {100, 0}},
      {"short blocks are not an end", 250, 100, {100, 100, 50, 0}},
      {"more than one buffer", 5000, 4096, {4096, 904, 0}},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> input(c.size);
    std::iota(input.begin(), input.end(), uint8_t{7});
    Start(input, c.maxBlock);
    for (size_t i = 0; i < c.size; ++i) {
      const TFetched f = FetchByte(*coder);
      ASSERT_EQ(f.Count, 1) << "byte " << i;
      ASSERT_EQ(f.Byte, input[i]) << "byte " << i;
    }
    EXPECT_EQ(FetchByte(*coder).Count, 0);
    EXPECT_EQ(io->reads, c.reads);
    FreeTables(*coder);
  }
}

// ---- StoreBytes ------------------------------------------------------------

struct StoreCase {
  int stores;                   // one-byte stores before the final flush
  std::vector<int32_t> writes;  // every OnWrite count, the last one the final flush
};

TEST_F(BitIo, OutputGoesOutInFullBlocksWhenTheNextByteArrives) {
  const StoreCase cases[] = {
      {0, {0}},  // a run that stores nothing still flushes once
      {1, {1}},
      {4096, {4096}},  // a full buffer waits for the next byte or the final
                       // flush
      {4097, {4096, 1}},
      {8192, {4096, 4096}},
      {8193, {4096, 4096, 1}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.stores);
    Start();
    std::vector<uint8_t> expected;
    for (int i = 0; i < c.stores; ++i) {
      const auto b = static_cast<uint8_t>(i * 31 + 5);
      StoreBytes(*coder, &b, 1);
      expected.push_back(b);
      if (i == 4095) {
        EXPECT_TRUE(io->writes.empty()) << "4096 stores hand nothing over";
      }
    }
    StoreBytes(*coder, nullptr, 0);
    EXPECT_EQ(io->writes, c.writes);
    EXPECT_EQ(io->output, expected);
    FreeTables(*coder);
  }
}

// ---- WriteBits and FlushBits -----------------------------------------------

struct Field {
  uint8_t count;
  uint16_t word;  // left-aligned
};
struct WriteCase {
  const char* name;
  std::vector<Field> fields;
  std::vector<uint8_t> beforeFlush;  // bytes stored by the fields alone
  std::vector<uint8_t> afterFlush;
};

TEST_F(BitIo, WriterPacksFieldsMostSignificantBitFirst) {
  const WriteCase cases[] = {
      {"bits 1, 0, 1", {{1, 0x8000}, {1, 0x0000}, {1, 0x8000}}, {}, {0xA0}},
      {"16 bits on an empty accumulator", {{16, 0xABCD}}, {0xAB, 0xCD}, {0xAB, 0xCD}},
      {"16 bits leave an empty accumulator",
       {{16, 0xABCD}, {1, 0x8000}},
       {0xAB, 0xCD},
       {0xAB, 0xCD, 0x80}},
      {"3 bits then 16: a second byte completes",
       {{3, 0xE000}, {16, 0x1234}},
       {0xE2, 0x46},
       {0xE2, 0x46, 0x80}},
      {"4 then 12 bits end exactly on a byte",
       {{4, 0xF000}, {12, 0xABC0}, {1, 0x8000}},
       {0xFA, 0xBC},
       {0xFA, 0xBC, 0x80}},
      {"7 pending then 16 bits", {{7, 0xFE00}, {16, 0x8001}}, {0xFF, 0x00}, {0xFF, 0x00, 0x02}},
      {"nothing written, nothing flushed", {}, {}, {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    for (const Field& f : c.fields) WriteBits(*coder, f.count, f.word);
    // Bytes stored so far wait in the output buffer.
    EXPECT_EQ(std::vector<uint8_t>(coder->OutBuf, coder->OutBuf + coder->OutPos - 1),
              c.beforeFlush);
    FlushBits(*coder);
    StoreBytes(*coder, nullptr, 0);
    EXPECT_EQ(io->output, c.afterFlush);
    FreeTables(*coder);
  }
}

// Random fields of every width, written and read back bit by bit.
TEST_F(BitIo, RandomFieldsReadBackInOrder) {
  std::mt19937 rng(12345);
  std::vector<Field> fields;
  std::string bits;
  Start();
  for (int i = 0; i < 5000; ++i) {
    const auto count = static_cast<uint8_t>(1 + rng() % 16);
    const auto word = static_cast<uint16_t>((rng() & 0xFFFF) & ~((1u << (16 - count)) - 1));
    WriteBits(*coder, count, word);
    const uint8_t pair[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    bits += ToBitString(pair, count);
  }
  FlushBits(*coder);
  StoreBytes(*coder, nullptr, 0);
  const std::vector<uint8_t> stream = io->output;
  ASSERT_EQ(stream.size(), (bits.size() + 7) / 8);
  EXPECT_EQ(ToBitString(stream, bits.size()), bits);
  FreeTables(*coder);

  Start(stream);
  std::string read;
  // Alternate whole bytes and single bits so that both readers see every alignment.
  while (read.size() + 8 <= bits.size()) {
    const auto b = static_cast<uint8_t>(ReadEightBits(*coder));
    read += ToBitString(std::span(&b, 1));
    read += ReadBit(*coder) != 0 ? '1' : '0';
  }
  read.resize(std::min(read.size(), bits.size()));
  EXPECT_EQ(read, bits.substr(0, read.size()));
}

// ---- ReadBit and ReadEightBits ---------------------------------------------

TEST_F(BitIo, ReaderTurnsMissingBytesIntoZeroBits) {
  const uint8_t input[] = {0xA5};
  Start(input);
  EXPECT_EQ(ReadEightBits(*coder), 0xA5u);
  EXPECT_THAT(io->reads, ElementsAre(1, 0));  // the second refill found nothing
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ReadBit(*coder), 0u) << i;
  EXPECT_EQ(ReadEightBits(*coder), 0u);
}

TEST_F(BitIo, ReaderHandsOutBitsMostSignificantFirst) {
  const uint8_t input[] = {0xE2, 0x46, 0x80};
  Start(input);
  std::string bits;
  for (int i = 0; i < 3; ++i) bits += ReadBit(*coder) != 0 ? '1' : '0';
  const auto b = static_cast<uint8_t>(ReadEightBits(*coder));
  bits += ToBitString(std::span(&b, 1));
  for (int i = 0; i < 9; ++i) bits += ReadBit(*coder) != 0 ? '1' : '0';
  EXPECT_EQ(bits,
            "111"
            "00010010"
            "001101000");  // 111, then 0x1234's bits, then 1 and padding
}

// The reader holds padding it fetched ahead of need; only handing a padded bit
// out is an overrun.
TEST_F(BitIo, ReadPastEndCountsOnlyBitsHandedOut) {
  const uint8_t input[] = {0x5A};
  Start(input);
  EXPECT_FALSE(ReadPastEnd(*coder));
  ReadEightBits(*coder);  // the refill fetched a padding byte too
  EXPECT_FALSE(ReadPastEnd(*coder));
  ReadBit(*coder);
  EXPECT_TRUE(ReadPastEnd(*coder));
}

}  // namespace
}  // namespace vantrel::detail
