// The distance-code tables and the state InitTables starts a run with.
#include <gtest/gtest.h>

#include <cstring>

#include "coder.h"

namespace vantrel::detail {
namespace {

class CoderTables : public ::testing::Test {
 protected:
  void SetUp() override { InitTables(*coder); }
  void TearDown() override { FreeTables(*coder); }
  std::unique_ptr<TCoder> coder = NewCoder();
};

struct CodeCase {
  int high;  // a distance's upper 6 bits
  unsigned code;
  unsigned length;
};

TEST_F(CoderTables, PrefixCodeOfEachClass) {
  const CodeCase cases[] = {
      {0, 0x00, 3},  {1, 0x20, 4},  {3, 0x40, 4},  {4, 0x50, 5},  {11, 0x88, 5}, {12, 0x90, 6},
      {23, 0xBC, 6}, {24, 0xC0, 7}, {47, 0xEE, 7}, {48, 0xF0, 8}, {63, 0xFF, 8},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.high);
    EXPECT_EQ(coder->PosCode[c.high], c.code);
    EXPECT_EQ(coder->PosCodeLen[c.high], c.length);
  }
}

struct PrefixCase {
  unsigned byte;  // the next 8 bits of the stream
  unsigned high;
  unsigned length;
};

TEST_F(CoderTables, LookupByNextEightBits) {
  const PrefixCase cases[] = {
      {0x00, 0, 3},  {0x1F, 0, 3},  {0x20, 1, 4},  {0x4F, 3, 4},  {0x50, 4, 5},  {0x8F, 11, 5},
      {0x90, 12, 6}, {0xBF, 23, 6}, {0xC0, 24, 7}, {0xEF, 47, 7}, {0xF0, 48, 8}, {0xFF, 63, 8},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(coder->PosHigh[c.byte], c.high);
    EXPECT_EQ(coder->PosHighLen[c.byte], c.length);
  }
}

// The codes fill the space of 8-bit prefixes exactly, so the decoding tables
// must invert the encoding tables for every value and every byte.
TEST_F(CoderTables, DecodingTablesInvertEncodingTables) {
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    const unsigned code = coder->PosCode[i];
    const unsigned length = coder->PosCodeLen[i];
    ASSERT_GE(length, 3u);
    ASSERT_LE(length, 8u);
    EXPECT_EQ(code & ((1u << (8 - length)) - 1), 0u) << "bits below the code must be 0";
    EXPECT_EQ(coder->PosHigh[code], i);
    EXPECT_EQ(coder->PosHighLen[code], length);
  }
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const unsigned high = coder->PosHigh[b];
    ASSERT_LT(high, 64u);
    const unsigned code = coder->PosCode[high];
    EXPECT_LE(code, b);
    EXPECT_LT(b, code + (1u << (8 - coder->PosCodeLen[high])));
    EXPECT_EQ(coder->PosHighLen[b], coder->PosCodeLen[high]);
  }
}

TEST_F(CoderTables, TablesDoNotDependOnEarlierRuns) {
  auto other = NewCoder();
  // Leave garbage in the second coder's tables and state before its run.
  std::memset(other->PosCode, 0xA5, sizeof other->PosCode);
  std::memset(other->PosHigh, 0x5A, sizeof other->PosHigh);
  InitTables(*other);
  EXPECT_EQ(0, std::memcmp(coder->PosCodeLen, other->PosCodeLen, sizeof coder->PosCodeLen));
  EXPECT_EQ(0, std::memcmp(coder->PosCode, other->PosCode, sizeof coder->PosCode));
  EXPECT_EQ(0, std::memcmp(coder->PosHigh, other->PosHigh, sizeof coder->PosHigh));
  EXPECT_EQ(0, std::memcmp(coder->PosHighLen, other->PosHighLen, sizeof coder->PosHighLen));
  FreeTables(*other);
}

TEST_F(CoderTables, InitTablesResetsRunState) {
  FreeTables(*coder);
  coder->InPos = 77;
  coder->InCount = 123;
  coder->OutPos = 900;
  coder->BitInBuf = 0xFFFF;
  coder->BitInCount = 12;
  coder->BitOutBuf = 0xF000;
  coder->BitOutCount = 5;
  coder->MatchPos = 99;
  coder->MatchLen = 17;
  InitTables(*coder);
  EXPECT_EQ(coder->InPos, 1);
  EXPECT_EQ(coder->OutPos, 1);
  EXPECT_EQ(coder->InCount, 0);
  EXPECT_EQ(coder->BitInBuf, 0);
  EXPECT_EQ(coder->BitInCount, 0);
  EXPECT_EQ(coder->BitOutBuf, 0);
  EXPECT_EQ(coder->BitOutCount, 0);
  EXPECT_EQ(coder->MatchPos, 0);
  EXPECT_EQ(coder->MatchLen, 0);
}

// Window positions that no input byte has set read as 0x00, so the literal an
// empty input's stream carries, and every other output, is deterministic.
TEST(CoderWorkArrays, StartZeroFilled) {
  auto coder = NewCoder();
  InitTables(*coder);
  for (int i = 0; i < WindowSize + MaxMatch - 1; ++i) ASSERT_EQ(coder->Window[i], 0) << i;
  FreeTables(*coder);
}

}  // namespace
}  // namespace vantrel::detail
