// The adaptive Huffman model and the distance code, seen through the model's
// three arrays and the bits that reach the stream.
#include "model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bit_io.h"
#include "bit_writer.h"
#include "coder_harness.h"

namespace vantrel::detail {
namespace {

using test::MemoryIo;
using test::TestBitWriter;
using test::ToBitString;

// The same offset serves HuffParent, whose entries from here on give the tree position of each
// symbol's leaf. Leaf and position thus point at each other, and a swap has to change both sides.
constexpr int LeafLink = NodeCount;  // HuffChild values from here on name a symbol

// The current code of symbol s, root side first, read off the parent links.
std::string CodeOf(const TCoder& c, int s) {
  std::string code;
  // The climb meets the last bit of the code first, hence the insertion at the front. Siblings sit
  // at an even position and the odd one after it, so the parity of a position is its bit: from
  // position 313 the last bit is 1.
  for (int k = c.HuffParent[LeafLink + s]; k != RootNode; k = c.HuffParent[k]) {
    code.insert(code.begin(), (k & 1) != 0 ? '1' : '0');
  }
  return code;
}

int LeafWeight(const TCoder& c, int s) {
  // A symbol has no weight entry of its own. Its leaf moves as the tree adapts, so the position
  // must be looked up anew each time.
  return c.HuffWeight[c.HuffParent[LeafLink + s]];
}

// Every invariant of the tree between two calls.
void ExpectModelInvariants(const TCoder& c) {
  // The entry lies one past the root and is larger than any weight the tree can reach, so the
  // ascending order of weights holds even beyond the root.
  ASSERT_EQ(c.HuffWeight[NodeCount], 0xFFFF) << "sentinel";
  ASSERT_EQ(c.HuffParent[RootNode], 0);
  ASSERT_LE(c.HuffWeight[RootNode], MaxWeight);
  std::array<int, SymbolCount> leafSeen{};
  unsigned leafSum = 0;
  for (int p = 0; p < NodeCount; ++p) {
    SCOPED_TRACE(p);
    ASSERT_GE(c.HuffWeight[p], 1);
    if (p + 1 < NodeCount) {
      ASSERT_LE(c.HuffWeight[p], c.HuffWeight[p + 1]) << "sibling order";
    }
    const int child = c.HuffChild[p];
    if (child >= LeafLink) {
      ASSERT_LT(child, LeafLink + SymbolCount);
      ASSERT_EQ(c.HuffParent[child], p) << "leaf entry of symbol " << child - LeafLink;
      ++leafSeen[child - LeafLink];
      leafSum += c.HuffWeight[p];
    } else {
      // CodeOf depends on this: with a pair starting at an odd position, parity would no longer
      // tell the first child from the second.
      ASSERT_EQ(child % 2, 0) << "first child at an even position";
      ASSERT_LT(child + 1, p) << "children below their parent";
      ASSERT_EQ(c.HuffParent[child], p);
      ASSERT_EQ(c.HuffParent[child + 1], p);
      ASSERT_EQ(c.HuffWeight[p], c.HuffWeight[child] + c.HuffWeight[child + 1]);
    }
    // Parent 0 can mark the root because position 0 can never be a real parent: children lie below
    // their parent, and nothing lies below 0.
    if (p != RootNode) {
      ASSERT_NE(c.HuffParent[p], 0) << "only the root has parent 0";
    }
  }
  for (int s = 0; s < SymbolCount; ++s) ASSERT_EQ(leafSeen[s], 1) << "symbol " << s;
  ASSERT_EQ(leafSum, c.HuffWeight[RootNode]);
}

class Model : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { FreeTables(*coder); }
  // A fresh run on the initial tree, reading `input` and writing to io->output.
  void Start(std::span<const uint8_t> input = {}) {
    if (coder->Work) FreeTables(*coder);
    io = std::make_unique<MemoryIo>(input);
    io->Bind(*coder);
    InitTables(*coder);
    InitModel(*coder);
  }
  // Everything written so far, as bits, padding included.
  std::string Flushed() {
    FlushBits(*coder);
    StoreBytes(*coder, nullptr, 0);
    return ToBitString(io->output);
  }

  std::unique_ptr<TCoder> coder = NewCoder();
  std::unique_ptr<MemoryIo> io;
};

// ---- The initial tree ------------------------------------------------------

TEST_F(Model, InitialTreeCodes) {
  ExpectModelInvariants(*coder);
  EXPECT_EQ(coder->HuffWeight[RootNode], 314);
  for (int s = 0; s < SymbolCount; ++s) {
    // With 314 leaves of equal weight, 116 lie at depth 9 and 198 at depth 8, which fills the code
    // space exactly: 116/512 + 198/256 = 1.
    ASSERT_EQ(CodeOf(*coder, s).size(), s < 116 ? 9u : 8u) << s;
  }
  // Read as numbers, the 9-bit codes are 396 + s and the 8-bit codes s - 116. Symbol 97 gives 493,
  // or 111101101; symbol 313 gives 197, or 11000101.
  const std::pair<int, const char*> codes[] = {
      {0, "110001100"},  {97, "111101101"}, {115, "111111111"},
      {116, "00000000"}, {256, "10001100"}, {313, "11000101"},
  };
  for (const auto& [s, code] : codes) {
    SCOPED_TRACE(s);
    Start();
    EXPECT_EQ(CodeOf(*coder, s), code);
    EncodeSymbol(*coder, static_cast<uint16_t>(s));
    EXPECT_EQ(Flushed().substr(0, std::strlen(code)), code) << "bits written";
  }
}

TEST_F(Model, DecodingFromTheInitialTree) {
  const std::pair<const char*, int> cases[] = {
      {"00000000", 116}, {"111111111", 115}, {"110001100", 0}, {"11000101", 313}};
  for (const auto& [bits, symbol] : cases) {
    SCOPED_TRACE(bits);
    TestBitWriter w;
    w.Bits(bits);
    // Decoding updates the model just as encoding does, so each case needs the initial tree back.
    Start(w.Bytes());
    EXPECT_EQ(DecodeSymbol(*coder), symbol);
  }
}

// ---- UpdateModel -----------------------------------------------------------

TEST_F(Model, FirstUpdateOfSymbolZeroSwapsItWithTheLastLeafOfItsWeight) {
  // Positions 0 to 313 all weigh 1 at first. Raising position 0 to 2 would break the order, so the
  // leaf changes places with position 313, the last of that weight, and takes over its shorter
  // code.
  UpdateModel(*coder, 0);
  ExpectModelInvariants(*coder);
  EXPECT_EQ(coder->HuffParent[LeafLink + 0], 313);
  EXPECT_EQ(coder->HuffParent[LeafLink + 313], 0);
  EXPECT_EQ(CodeOf(*coder, 0), "11000101");
  EXPECT_EQ(CodeOf(*coder, 313), "110001100");
  EXPECT_EQ(coder->HuffWeight[RootNode], 315);
}

TEST_F(Model, IncrementToTheNextWeightMovesNothing) {
  // Symbol 313's leaf weighs 1 below an internal node of weight 2: it becomes
  // equal, not greater, and stays where it is.
  UpdateModel(*coder, 313);
  ExpectModelInvariants(*coder);
  EXPECT_EQ(coder->HuffParent[LeafLink + 313], 313);
  EXPECT_EQ(LeafWeight(*coder, 313), 2);
}

struct EncodeCase {
  std::vector<uint16_t> symbols;
  std::string bits;  // codes written, root side first
};

TEST_F(Model, CodesAdaptAfterEverySymbol) {
  // In the first case symbol 0 moves to position 313 after one use. Its second use makes it weigh
  // 3, more than the run of nodes of weight 2 that follows, so it moves past them and its code
  // drops to 7 bits. In the second case 98 stops one place short of 97, at 312, and leaves 97's
  // code alone.
  const EncodeCase cases[] = {
      {{0, 0, 0},
       "110001100"
       "11000101"
       "1100001"},
      {{97, 98, 97, 97},
       "111101101"
       "111101110"
       "11000101"
       "1100001"},
  };
  for (const EncodeCase& c : cases) {
    Start();
    for (uint16_t s : c.symbols) EncodeSymbol(*coder, s);
    EXPECT_EQ(Flushed().substr(0, c.bits.size()), c.bits);
  }
  Start();
  for (int i = 0; i < 3; ++i) EncodeSymbol(*coder, 0);
  Flushed();
  // The codes take 9 + 8 + 7 = 24 bits, so there is no padding. Bits fill each byte from the top:
  // 11000110 01100010 11100001.
  EXPECT_EQ(io->output, (std::vector<uint8_t>{0xC6, 0x62, 0xE1}));
}

// ---- RebuildModel ----------------------------------------------------------

TEST_F(Model, FirstRebuildRunsInThe32455thUpdate) {
  // Symbol 5 ten times (weight 11), symbol 300 never, the rest on symbols 0..4.
  std::mt19937 rng(7);
  // The initial weight of 314 plus 32454 updates makes 32768, exactly MaxWeight, so the next
  // update is the first to find the tree full.
  std::vector<uint16_t> symbols(32454 - 10);
  for (auto& s : symbols) s = static_cast<uint16_t>(rng() % 5);
  symbols.insert(symbols.begin() + 1000, 10, uint16_t{5});
  for (uint16_t s : symbols) UpdateModel(*coder, s);
  ExpectModelInvariants(*coder);
  ASSERT_EQ(coder->HuffWeight[RootNode], MaxWeight) << "no rebuild yet";
  EXPECT_EQ(LeafWeight(*coder, 5), 11);

  UpdateModel(*coder, 0);  // halves first, then counts symbol 0
  ExpectModelInvariants(*coder);
  // Halving the leaves gives at least 32768 / 2 = 16384. Rounding up adds at most a half for each
  // of the 314 leaves, 157 in all, hence 16541. The 1 is the update that follows the rebuild.
  EXPECT_GE(coder->HuffWeight[RootNode], 16384 + 1);
  EXPECT_LE(coder->HuffWeight[RootNode], 16541 + 1);
  EXPECT_EQ(LeafWeight(*coder, 5), 6) << "11 halves to 6, rounded up";
  EXPECT_EQ(LeafWeight(*coder, 300), 1) << "a leaf never sent stays at 1";
}

// ---- Encoder and decoder in step -------------------------------------------

// Whether two coders hold the same tree, entry for entry.
bool SameModel(const TCoder& a, const TCoder& b) {
  return std::memcmp(a.HuffWeight, b.HuffWeight, sizeof(uint16_t) * (NodeCount + 1)) == 0 &&
         std::memcmp(a.HuffChild, b.HuffChild, sizeof(int16_t) * NodeCount) == 0 &&
         std::memcmp(a.HuffParent, b.HuffParent, sizeof(int16_t) * (NodeCount + SymbolCount)) == 0;
}

// Symbols and distances with a drifting skew, so that rebuilds meet trees of
// different shapes.
std::vector<std::pair<uint16_t, uint16_t>> DriftingSymbols(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<uint16_t, uint16_t>> out(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned phase = static_cast<unsigned>(i / 9000);
    // The slope changes with each phase of 9000 symbols and the peak shifts by 37. Phase 7 starts
    // at 259, so symbols that carry a distance become common there. The draws of this distribution
    // differ between standard libraries, so no test may expect particular symbols.
    std::geometric_distribution<unsigned> skew(0.02 + 0.03 * (phase % 4));
    const auto s = static_cast<uint16_t>((skew(rng) + 37 * phase) % SymbolCount);
    out[i] = {s, static_cast<uint16_t>(rng() % 4096)};
  }
  return out;
}

TEST(ModelInStep, EncoderAndDecoderHoldIdenticalArraysAcrossRebuilds) {
  const auto symbols = DriftingSymbols(70000, 99);  // a rebuild at least every 16384
  const auto encodeAll = [&](TCoder& c, auto&& afterEach) {
    InitTables(c);
    InitModel(c);
    for (const auto& [s, d] : symbols) {
      EncodeSymbol(c, s);
      if (s >= 256) EncodeDistance(c, d);
      afterEach(c);
      // A failed ASSERT inside the callback returns from the callback alone; without this check
      // the loop would run on with the two coders out of step.
      if (::testing::Test::HasFatalFailure()) break;
    }
    FlushBits(c);
    StoreBytes(c, nullptr, 0);
    FreeTables(c);
  };
  auto first = NewCoder();
  MemoryIo firstIo;
  firstIo.Bind(*first);
  encodeAll(*first, [](TCoder&) {});
  // The decoder needs a finished stream, which the second encoder has only after its flush. Both
  // runs encode the same symbols, so the first run's output can stand in for it.
  const std::vector<uint8_t> stream = firstIo.output;

  // Encode again, and decode the first run's stream in step with it.
  auto decoder = NewCoder();
  MemoryIo decoderIo(stream);
  decoderIo.Bind(*decoder);
  InitTables(*decoder);
  InitModel(*decoder);
  auto encoder = NewCoder();
  MemoryIo encoderIo;
  encoderIo.Bind(*encoder);
  size_t i = 0;
  int rebuilds = 0;
  unsigned lastRoot = 0;
  encodeAll(*encoder, [&](TCoder& e) {
    const auto [s, d] = symbols[i];
    ASSERT_EQ(DecodeSymbol(*decoder), s) << "symbol " << i;
    if (s >= 256) {
      ASSERT_EQ(DecodeDistance(*decoder), d) << "distance " << i;
    }
    ASSERT_TRUE(SameModel(e, *decoder)) << "after symbol " << i;
    const unsigned root = e.HuffWeight[RootNode];
    // An update adds exactly 1 to the root's weight, so a fall can only come from a rebuild.
    // Starting from 0 keeps the first symbol from counting as one.
    if (root < lastRoot) {
      ++rebuilds;
      ExpectModelInvariants(e);
    } else if (i % 211 == 0) {
      ExpectModelInvariants(e);
    }
    lastRoot = root;
    ++i;
  });
  EXPECT_EQ(i, symbols.size());
  // The first rebuild comes in update 32455 and later ones at most 16384 updates apart, so the
  // third falls no later than update 65223 of the 70000.
  EXPECT_GE(rebuilds, 3);
  EXPECT_EQ(encoderIo.output, stream);
  EXPECT_FALSE(ReadPastEnd(*decoder));
  FreeTables(*decoder);
}

// ---- Codes longer than 16 bits ---------------------------------------------

struct SkewCase {
  const char* name;
  std::array<uint16_t, 9> symbols;  // sent 304, 305, 610, ... 10390 times
  bool shuffled;                    // interleaved at random, or one block each
};

// With the initial 1 added, each weight from the third on is just above the sum of the lighter
// nodes joined so far: 305 unsent leaves + 305 = 610, then 611; 610 + 306 = 916, then 917. The
// tree becomes a chain with one sent symbol hanging off each level.
constexpr std::array<int, 9> kSkewCounts = {304, 305, 610, 916, 1527, 2444, 3972, 6417, 10390};

TEST(ModelLongCodes, SkewedCountsGiveDepths17And18AndCodeBackExactly) {
  const SkewCase cases[] = {
      {"literals in blocks", {10, 20, 30, 40, 50, 60, 70, 80, 90}, false},
      {"mixed symbols shuffled", {313, 0, 256, 120, 255, 7, 300, 65, 200}, true},
  };
  for (const SkewCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> sent;
    for (size_t k = 0; k < 9; ++k) sent.insert(sent.end(), kSkewCounts[k], c.symbols[k]);
    if (c.shuffled) std::shuffle(sent.begin(), sent.end(), std::mt19937(5));

    auto coder = NewCoder();
    MemoryIo io;
    io.Bind(*coder);
    InitTables(*coder);
    InitModel(*coder);
    for (uint16_t s : sent) EncodeSymbol(*coder, s);
    // 26885 symbols sent plus the initial 314. This stays below MaxWeight, so no rebuild flattens
    // the chain.
    ASSERT_EQ(coder->HuffWeight[RootNode], 27199);
    ExpectModelInvariants(*coder);
    std::array<int, 32> atDepth{};
    for (int s = 0; s < SymbolCount; ++s) {
      const auto k = std::find(c.symbols.begin(), c.symbols.end(), s);
      const int depth = static_cast<int>(CodeOf(*coder, s).size());
      if (k != c.symbols.end()) {
        // The most frequent symbol gets 1 bit and the least frequent of the nine gets 9, whatever
        // order they were sent in.
        EXPECT_EQ(depth, 9 - (k - c.symbols.begin())) << "symbol " << s;
      } else {
        ++atDepth[depth];
      }
    }
    // The 305 unsent leaves share a subtree whose top is at depth 9. Eight levels further down
    // there is room for 256, so 49 places split in two: 207 leaves remain at depth 17 and 98 go to
    // 18.
    EXPECT_EQ(atDepth[17], 207);
    EXPECT_EQ(atDepth[18], 98);

    // Send symbols from the deep leaves, the deepest first, with the code
    // lengths they have at their turn; then decode everything back.
    const auto isSkewed = [&](int s) {
      return std::find(c.symbols.begin(), c.symbols.end(), s) != c.symbols.end();
    };
    std::vector<uint16_t> rare;
    std::vector<size_t> lengths;
    for (size_t wanted : {18u, 17u}) {
      for (int s = 0; s < SymbolCount; ++s) {
        // The length is read just before sending, because the symbol sent before has already moved
        // leaves. If no leaf had the wanted depth, nothing would be recorded and the comparison of
        // lengths below would fail.
        if (isSkewed(s) || CodeOf(*coder, s).size() != wanted) continue;
        lengths.push_back(wanted);
        EncodeSymbol(*coder, static_cast<uint16_t>(s));
        rare.push_back(static_cast<uint16_t>(s));
        break;
      }
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{18, 17}));
    for (int s = 0; s < SymbolCount; s += 7) {
      if (isSkewed(s)) continue;
      EncodeSymbol(*coder, static_cast<uint16_t>(s));
      rare.push_back(static_cast<uint16_t>(s));
    }
    FlushBits(*coder);
    StoreBytes(*coder, nullptr, 0);
    FreeTables(*coder);

    sent.insert(sent.end(), rare.begin(), rare.end());
    auto decoder = NewCoder();
    MemoryIo in(io.output);
    in.Bind(*decoder);
    InitTables(*decoder);
    InitModel(*decoder);
    // The decoder starts from the initial tree and must replay the whole run, as the long codes
    // exist only after all the skewed symbols have been counted.
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(DecodeSymbol(*decoder), sent[i]) << i;
    EXPECT_FALSE(ReadPastEnd(*decoder));
    FreeTables(*decoder);
  }
}

// ---- The distance code -----------------------------------------------------

TEST_F(Model, DistanceCodes) {
  // The upper six bits of a distance go out as a prefix code, 3 to 8 bits long in these cases, and
  // the lower six follow unchanged. 1000 is 15 * 64 + 40: 100111 for 15, then 101000 for 40.
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "000000000"},       {63, "000111111"},        {64, "0010000000"},
      {1000, "100111101000"}, {4095, "11111111111111"},
  };
  for (const auto& [d, code] : cases) {
    SCOPED_TRACE(d);
    Start();
    EncodeDistance(*coder, d);
    const std::string bits = Flushed();
    EXPECT_EQ(bits.substr(0, std::strlen(code)), code);
    EXPECT_EQ(bits.size(), (std::strlen(code) + 7) / 8 * 8) << "nothing more written";
  }
}

TEST_F(Model, EveryDistanceDecodesBack) {
  for (unsigned d = 0; d < 4096; ++d) EncodeDistance(*coder, static_cast<uint16_t>(d));
  Flushed();
  // A copy is needed because Start replaces io, and its output with it.
  const std::vector<uint8_t> stream = io->output;
  Start(stream);
  for (unsigned d = 0; d < 4096; ++d) ASSERT_EQ(DecodeDistance(*coder), d);
  EXPECT_FALSE(ReadPastEnd(*coder));
  // Distances never touch the model.
  auto fresh = NewCoder();
  InitTables(*fresh);
  InitModel(*fresh);
  EXPECT_TRUE(SameModel(*coder, *fresh));
  FreeTables(*fresh);
}

}  // namespace
}  // namespace vantrel::detail
