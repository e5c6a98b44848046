// The distance-code tables, and the state each run starts from.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coder.h"
#include "coder_harness.h"
#include "decoder.h"
#include "encoder.h"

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

// One coder for several runs, as a caller may keep it: each run starts as a
// new coder's would, whatever the run before left in the coder, also one
// that its callback stopped halfway.
struct ReuseCase {
  const char* name;
  std::vector<uint8_t> before;  // packed, or for decoding unpacked, by the coder first
  long abortAfterWrites;        // the first run stops in this write call; -1: runs to the end
};

std::vector<uint8_t> Mixed(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = (i / 3000) % 2 == 0 ? static_cast<uint8_t>('a' + (seed >> 28))
                                 : static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

struct StopAfter {
  test::MemoryIo io;
  long writesLeft;
  TCoder* coder = nullptr;
  static int32_t Write(void* owner, const uint8_t* buffer, int32_t count) {
    auto& self = *static_cast<StopAfter*>(owner);
    self.io.output.insert(self.io.output.end(), buffer, buffer + count);
    if (--self.writesLeft == 0) self.coder->Abort = true;
    return count;
  }
  void Bind(TCoder& c) {
    io.Bind(c);
    coder = &c;
    if (writesLeft > 0) c.OnWrite = {&StopAfter::Write, this};
  }
};

TEST(CoderReuse, EachRunStartsAsOnANewCoder) {
  const std::vector<uint8_t> input = Mixed(50'000, 1);
  const std::vector<uint8_t> fresh = test::EncodeBytes(input);
  const ReuseCase cases[] = {
      {"after another input", Mixed(70'000, 2), -1},
      {"after a run stopped halfway", Mixed(70'000, 3), 3},
      {"after an empty input", {}, -1},
      {"after the same input", input, -1},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto coder = NewCoder();
    {
      StopAfter first{test::MemoryIo(c.before), c.abortAfterWrites};
      first.Bind(*coder);
      EncodeRun(*coder);
    }
    test::MemoryIo io(input);
    io.Bind(*coder);
    EncodeRun(*coder);
    EXPECT_TRUE(io.output == fresh) << "the reused coder packs other bytes";

    // And the same coder then decodes as a new one.
    const std::vector<uint8_t> other = test::EncodeBytes(c.before);
    {
      StopAfter first{test::MemoryIo(other), c.abortAfterWrites};
      first.Bind(*coder);
      DecodeRun(*coder, static_cast<uint32_t>(c.before.size()));
    }
    test::MemoryIo back(fresh);
    back.Bind(*coder);
    const TDecodeReport report = DecodeRun(*coder, static_cast<uint32_t>(input.size()));
    EXPECT_TRUE(back.output == input) << "the reused coder unpacks other bytes";
    EXPECT_EQ(report.StreamBytes, fresh.size());
  }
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
