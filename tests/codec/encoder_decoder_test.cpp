// Encoder and decoder runs: the tokens a faithful encoder chooses, what the
// decoder makes of any token stream, round trips, callback traffic, and
// streams that are cut short, damaged or followed by other bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "coder_harness.h"
#include "corpus.h"
#include "decoder.h"
#include "encoder.h"
#include "model.h"
#include "whole_file.h"

namespace vantrel::detail {
namespace {

using test::BuildStream;
using test::DecodeBytes;
using test::EncodeBytes;
using test::MemoryIo;
using test::TestBitWriter;
using test::Token;
using test::TraceTokens;
using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes Repeat(uint8_t b, size_t n) {
  return Bytes(n, b);
}

// Word salad: literals and matches of many lengths and distances.
Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ",   "packed ", "window ",  "of ",      "a ",
                                       "match ", "tree ",   "bits ",    "code\n",   "and ",
                                       "byte ",  "to ",     "Vantrel ", "spaces, ", "run "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % std::size(kWords)];
  s.resize(n);
  return Of(s);
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// ---- Tokens the encoder chooses ----------------------------------------------

struct TokenCase {
  const char* name;
  Bytes input;
  std::vector<Token> tokens;
};

TEST(EncoderTokens, ExamplesFromTheFormat) {
  const auto L = Token::Literal;
  const auto M = Token::Match;
  const TokenCase cases[] = {
      {"60 spaces match the primed window", Repeat(' ', 60), {M(60, 59)}},
      {"200 spaces", Repeat(' ', 200), {M(60, 59), M(60, 0), M(60, 0), M(20, 0)}},
      {"70 equal bytes other than space", Repeat('x', 70), {L('x'), M(60, 0), M(9, 0)}},
      {"abcabcabc overlaps its own copy", Of("abcabcabc"), {L('a'), L('b'), L('c'), M(6, 2)}},
      {"three equal bytes: matches cut to 2", Of("xxx"), {L('x'), L('x'), L('x')}},
      {"one byte", Of("q"), {L('q')}},
      {"empty: the unset byte at 4036", {}, {L(0)}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = EncodeBytes(c.input);
    EXPECT_EQ(TraceTokens(stream, c.input.size()), c.tokens);
    EXPECT_EQ(DecodeBytes(stream, static_cast<uint32_t>(c.input.size())).bytes, c.input);
  }
}

TEST(EncoderTokens, ThreeSpacesMatchThePrimedWindow) {
  const std::vector<Token> tokens = TraceTokens(EncodeBytes(Of("   ")), 3);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_FALSE(tokens[0].literal);
  EXPECT_EQ(tokens[0].length, 3);
  EXPECT_LT(tokens[0].distance, MaxMatch) << "copied from the primed spaces";
}

TEST(EncoderTokens, LastMatchIsCutToTheBytesThatRemain) {
  // 'x' then 65 more: 60 would reach past the end on the second match.
  const Bytes input = Repeat('x', 66);
  const std::vector<Token> tokens = TraceTokens(EncodeBytes(input), input.size());
  int covered = 0;
  for (const Token& t : tokens) covered += t.length;
  EXPECT_EQ(covered, 66);
  EXPECT_EQ(tokens.back(), Token::Match(5, 0));
}

// ---- What the decoder makes of a token stream ----------------------------------

struct DecodeCase {
  const char* name;
  std::vector<Token> tokens;
  uint32_t size;
  Bytes output;
};

TEST(DecoderCopies, ByteByByteFromTheRingAndCutAtTheSize) {
  const auto L = Token::Literal;
  const auto M = Token::Match;
  const DecodeCase cases[] = {
      {"60 spaces from 3976..4035", {M(60, 59)}, 60, Repeat(' ', 60)},
      {"distance 0 rereads what it writes", {M(60, 0)}, 60, Repeat(' ', 60)},
      {"literal, then distance 0: L + 1 copies", {L('q'), M(10, 0)}, 11, Repeat('q', 11)},
      {"distance 1 alternates", {L('a'), L('b'), M(7, 1)}, 9, Of("ababababa")},
      {"a copy that crosses the size is cut", {M(60, 0)}, 10, Repeat(' ', 10)},
      {"cut after a literal", {L('x'), M(60, 0)}, 5, Repeat('x', 5)},
      {"positions never written read as 0x00", {M(5, 4095)}, 5, Repeat(0, 5)},
      {"size 0 reads nothing", {M(60, 0)}, 0, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Decoded d = DecodeBytes(BuildStream(c.tokens), c.size);
    EXPECT_EQ(d.bytes, c.output);
    EXPECT_FALSE(d.report.ReadPastEnd);
  }
}

TEST(DecoderCopies, HandCraftedFirstMatchCrossingTheSize) {
  TestBitWriter w;
  w.Bits("11000101");  // symbol 313, a 60-byte match, in the initial tree
  w.Bits("000");       // distance prefix: upper 6 bits 0
  w.Bits("000000");    // distance lower 6 bits: 0, so the copy starts at 4035
  for (uint32_t size : {1u, 10u, 59u, 60u}) {
    SCOPED_TRACE(size);
    const test::Decoded d = DecodeBytes(w.Bytes(), size);
    EXPECT_EQ(d.bytes, Repeat(' ', size));
    EXPECT_FALSE(d.report.ReadPastEnd);
    EXPECT_EQ(d.report.StreamBytes, 3u);
  }
}

// A stream that ends exactly on a byte boundary is sound to its last bit; one
// more symbol reads padding.
TEST(DecoderCopies, OverrunIsReportedExactlyAtTheEndOfTheBits) {
  TestBitWriter w;
  w.Bits("00000000");  // symbol 116, 't', in the initial tree: exactly one byte
  test::Decoded d = DecodeBytes(w.Bytes(), 1);
  EXPECT_EQ(d.bytes, Of("t"));
  EXPECT_FALSE(d.report.ReadPastEnd);
  EXPECT_EQ(d.report.StreamBytes, 1u);
  d = DecodeBytes(w.Bytes(), 2);
  EXPECT_EQ(d.bytes.size(), 2u) << "decoded from zero bits all the same";
  EXPECT_TRUE(d.report.ReadPastEnd);
}

// ---- Round trips -------------------------------------------------------------

// Input whose tokens are exactly 16 literals 'a'..'p', then matches of the
// given lengths, then three bytes never seen before. Each match copies a
// random earlier stretch, and is followed by a byte that no other occurrence
// of that stretch is followed by, so the longest match is exactly as planned.
Bytes PlannedMatches(const std::vector<int>& lengths, uint32_t seed) {
  constexpr size_t kReach = WindowSize - MaxMatch;  // positions held behind the current one
  std::mt19937 rng(seed);
  Bytes h;
  for (int i = 0; i < 16; ++i) h.push_back(static_cast<uint8_t>('a' + i));
  std::vector<std::vector<uint32_t>> byPair(65536);  // positions by their first two bytes
  size_t indexed = 0;
  const auto pair = [&h](size_t p) { return (h[p] << 8) | h[p + 1]; };
  std::vector<size_t> starts;
  size_t t = 0;
  while (t < lengths.size()) {
    const size_t cur = h.size();
    for (; indexed + 1 < cur; ++indexed) byPair[pair(indexed)].push_back(uint32_t(indexed));
    bool placed = false;
    for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
      const size_t lo = cur > kReach ? cur - kReach : 0;
      const size_t from = lo + rng() % (cur - lo);
      bool extends = false;  // would the previous match grow by this first byte?
      if (t > 0) {
        const size_t p = starts[t - 1];
        const size_t n = cur - p;
        for (const uint32_t x : byPair[pair(p)]) {
          if (x >= p || p - x > kReach || h[x + n] != h[from]) continue;
          if (std::equal(h.begin() + x, h.begin() + x + n, h.begin() + p)) {
            extends = true;
            break;
          }
        }
      }
      if (extends) continue;
      for (int i = 0; i < lengths[t]; ++i) h.push_back(h[from + i]);
      placed = true;
    }
    if (placed) {
      starts.push_back(cur);
      ++t;
      continue;
    }
    // Stuck: place the previous match anew.
    --t;
    h.resize(starts[t]);
    starts.pop_back();
    indexed = h.size() - 1;
    for (auto& positions : byPair) {
      while (!positions.empty() && positions.back() >= indexed) positions.pop_back();
    }
  }
  for (int b = 0xF0; b <= 0xF2; ++b) h.push_back(static_cast<uint8_t>(b));
  return h;
}

// Match lengths 4..12 whose counts make a Fibonacci-like chain of weights on
// top of the 321 of the other leaves: the deepest leaves then sit 17 levels down.
std::vector<int> SkewedLengths(uint32_t seed) {
  const int others = 305 + 16;  // never-sent leaves, and the 16 literals sent once
  std::vector<int> weight = {others - 2, others + 1};
  while (weight.size() < 9) weight.push_back(weight[weight.size() - 1] + weight[weight.size() - 2]);
  std::vector<int> lengths;
  for (int k = 0; k < 9; ++k) lengths.insert(lengths.end(), weight[k] - 1, 12 - k);
  std::mt19937 rng(seed);
  for (size_t i = lengths.size() - 1; i > 0; --i) std::swap(lengths[i], lengths[rng() % (i + 1)]);
  return lengths;
}

// The length of each token's code at its turn, by replaying the symbols.
std::vector<size_t> CodeLengths(const std::vector<Token>& tokens) {
  auto coder = NewCoder();
  InitTables(*coder);
  InitModel(*coder);
  std::vector<size_t> lengths;
  for (const Token& t : tokens) {
    size_t n = 0;
    for (int k = coder->HuffParent[NodeCount + t.Symbol()]; k != RootNode;
         k = coder->HuffParent[k]) {
      ++n;
    }
    lengths.push_back(n);
    UpdateModel(*coder, t.Symbol());
  }
  FreeTables(*coder);
  return lengths;
}

// Both encoders' streams decode to the input, to its last byte and no further.
void ExpectRoundTrip(const Bytes& input) {
  for (const Encoder encoder : {Encoder::Standard, Encoder::Best}) {
    SCOPED_TRACE(encoder == Encoder::Best ? "best encoder" : "standard encoder");
    const Bytes stream = EncodeBytes(input, encoder);
    const auto size = static_cast<uint32_t>(input.size());
    const test::Decoded d = DecodeBytes(stream, size);
    ASSERT_EQ(d.bytes.size(), input.size());
    ASSERT_TRUE(d.bytes == input) << "restored bytes differ";
    EXPECT_FALSE(d.report.ReadPastEnd) << "a sound stream read to its last padded byte";
    EXPECT_EQ(d.report.StreamBytes, input.empty() ? 0u : stream.size());
    // Bytes after the stream are not needed and change nothing.
    Bytes longer = stream;
    longer.insert(longer.end(), {0xFF, 0x00, 0x5A, 0xA5, 0xFF});
    const test::Decoded t = DecodeBytes(longer, size);
    EXPECT_TRUE(t.bytes == input);
    EXPECT_FALSE(t.report.ReadPastEnd);
    EXPECT_EQ(t.report.StreamBytes, d.report.StreamBytes);
  }
}

struct RoundTripCase {
  std::string name;
  Bytes input;
};

// Every byte value once, in order.
Bytes AllByteValues() {
  Bytes out;
  for (int v = 0; v < 256; ++v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// `block` one after the other, `times` times.
Bytes Repeated(const Bytes& block, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

// Runs of one letter each, of lengths that wander from 1 to over 130.
Bytes VariedRuns(size_t n) {
  Bytes out;
  for (int length = 1; out.size() < n; length = length % 130 + 7) {
    out.insert(out.end(), static_cast<size_t>(length), static_cast<uint8_t>('A' + length % 26));
  }
  return out;
}

// Random bytes from a small alphabet that changes every 1500 bytes, more
// often drawing its first letters: symbols keep rising to the top of the tree
// and sinking again, which reshapes the tree's first levels.
Bytes ShiftingAlphabets(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const auto base = static_cast<uint8_t>(rng());
    const auto letters = static_cast<unsigned>(2 + rng() % 14);
    for (int i = 0; i < 1500; ++i) {
      const auto k = static_cast<unsigned>(std::min(rng() % letters, rng() % letters));
      out.push_back(static_cast<uint8_t>(base + 17 * k));
    }
  }
  return out;
}

TEST(RoundTrip, GeneratedInputs) {
  std::vector<RoundTripCase> cases = {
      {"empty", {}},
      {"one byte", Of("t")},
      {"one byte with a 9-bit code", Of("\x01")},
      {"all 256 byte values", AllByteValues()},
      {"all 256 values, 40 times", Repeated(AllByteValues(), 40)},
      {"long run of one byte", Repeat('a', 100000)},
      {"long run of zeros", Repeat(0, 70001)},
      {"runs of varied lengths", VariedRuns(60000)},
      {"random, incompressible", Random(150000, 3)},
      {"a period of 4035", Repeated(Random(4035, 8), 5)},
      {"shifting small alphabets", ShiftingAlphabets(120000, 5)},
  };
  for (size_t n : {59u, 60u, 61u, 119u, 4035u, 4036u, 4037u, 4095u, 4096u, 4097u, 8191u, 8192u,
                   8193u, 20000u}) {
    cases.push_back({"text of " + std::to_string(n) + " bytes", Text(n, static_cast<uint32_t>(n))});
  }
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoundTrip(c.input);
  }
}

TEST(RoundTrip, CodesLongerThan16BitsOccurAndDecode) {
  const std::vector<int> lengths = SkewedLengths(1);
  const Bytes input = PlannedMatches(lengths, 1);
  const Bytes stream = EncodeBytes(input);
  const std::vector<Token> tokens = TraceTokens(stream, input.size());

  // The encoder chose exactly the planned tokens.
  ASSERT_EQ(tokens.size(), 16 + lengths.size() + 3);
  for (size_t i = 0; i < lengths.size(); ++i) {
    ASSERT_EQ(tokens[16 + i].length, lengths[i]) << "token " << 16 + i;
  }
  const std::vector<size_t> codeLengths = CodeLengths(tokens);
  const size_t longest = *std::max_element(codeLengths.begin(), codeLengths.end());
  EXPECT_GT(longest, 16u);
  EXPECT_GT(std::count_if(codeLengths.begin(), codeLengths.end(), [](size_t n) { return n > 16; }),
            0);
  ExpectRoundTrip(input);
}

TEST(RoundTrip, CorpusFiles) {
  VANTREL_NEED_CORPUS();
  const std::filesystem::path dir = test::CorpusDir();
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<std::uint8_t> input = test::ReadFile(entry.path());
    ExpectRoundTrip(input);
    ++files;
  }
  EXPECT_GT(files, 0u);
}

// ---- Callback traffic ----------------------------------------------------------

struct TrafficCase {
  const char* name;
  Bytes input;
  int32_t maxBlock;
  std::vector<int32_t> reads;  // every OnRead result
};

// After the input has ended, each remaining token asks OnRead once more.
TEST(EncoderTraffic, ReadsAndWritesForSmallInputs) {
  const TrafficCase cases[] = {
      {"empty: the fill, then one token", {}, 4096, {0, 0}},
      {"one byte: one token", Of("q"), 4096, {1, 0, 0}},
      {"abcabcabc: four tokens", Of("abcabcabc"), 4096, {9, 0, 0, 0, 0, 0}},
      {"abcabcabc a byte at a time",
       Of("abcabcabc"),
       1,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {"60 spaces: the fill stops at 60", Repeat(' ', 60), 4096, {60, 0}},
      {"200 spaces: input ends in the third token", Repeat(' ', 200), 4096, {200, 0, 0}},
  };
  for (const TrafficCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto coder = NewCoder();
    MemoryIo io(c.input, c.maxBlock);
    io.Bind(*coder);
    EncodeRun(*coder);
    EXPECT_EQ(io.reads, c.reads);
    ASSERT_FALSE(io.output.empty());
    EXPECT_EQ(io.writes, std::vector<int32_t>{static_cast<int32_t>(io.output.size())})
        << "one final flush";
  }
}

// An empty file's stream is one literal that restores nothing. The format's
// decoding run reads none of it; the run that finds the stream's end reads it
// all the same, and cut short it loses nothing. Both flush once.
TEST(DecoderTraffic, SizeZeroFlushesOnceAndReadsOnlyToFindTheStreamsEnd) {
  const Bytes stream = EncodeBytes({});
  EXPECT_EQ(stream, (Bytes{0xC6, 0x00}));
  struct Case {
    const char* name;
    TDecodeReport (*run)(TCoder&, uint32_t);
    Bytes input;
    bool reads;
    std::optional<uint64_t> streamBytes;  // none: cut short, any count
  };
  const Case cases[] = {
      {"format's run", DecodeRun, stream, false, 0},
      {"to the end", DecodeToStreamEnd, stream, true, 2},
      {"to the end, a byte after it", DecodeToStreamEnd, {0xC6, 0x00, 0x5A}, true, 2},
      {"to the end, cut short", DecodeToStreamEnd, {0xC6}, true, std::nullopt},
      {"to the end, nothing", DecodeToStreamEnd, {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto coder = NewCoder();
    MemoryIo io(c.input);
    io.Bind(*coder);
    const TDecodeReport report = c.run(*coder, 0);
    EXPECT_EQ(!io.reads.empty(), c.reads);
    EXPECT_EQ(io.writes, std::vector<int32_t>{0});
    EXPECT_FALSE(report.ReadPastEnd);
    if (c.streamBytes) {
      EXPECT_EQ(report.StreamBytes, *c.streamBytes);
    }
  }
}

TEST(DecoderTraffic, OutputGoesOutInBlocksOf4096) {
  const std::pair<size_t, std::vector<int32_t>> cases[] = {
      {4096, {4096}}, {4097, {4096, 1}}, {8192, {4096, 4096}}, {10000, {4096, 4096, 1808}}};
  for (const auto& [size, writes] : cases) {
    SCOPED_TRACE(size);
    const Bytes input = Text(size, 5);
    const Bytes stream = EncodeBytes(input);
    auto coder = NewCoder();
    MemoryIo io(stream);
    io.Bind(*coder);
    DecodeRun(*coder, static_cast<uint32_t>(size));
    EXPECT_EQ(io.writes, writes);
    EXPECT_TRUE(io.output == input);
  }
}

// A callback that sets Abort ends decoding before the next token; the final
// flush still hands over what was restored.
TEST(DecoderTraffic, AbortStopsBeforeTheNextToken) {
  const Bytes input = Text(20000, 6);
  const Bytes stream = EncodeBytes(input);
  struct Sink {
    TCoder* coder;
    Bytes out;
    int calls = 0;
    static int32_t Write(void* owner, const uint8_t* b, int32_t n) {
      auto& s = *static_cast<Sink*>(owner);
      s.out.insert(s.out.end(), b, b + n);
      ++s.calls;
      s.coder->Abort = true;
      return n;
    }
  };
  auto coder = NewCoder();
  MemoryIo io(stream);
  io.Bind(*coder);
  Sink sink{coder.get(), {}};
  coder->OnWrite = {&Sink::Write, &sink};
  DecodeRun(*coder, static_cast<uint32_t>(input.size()));
  EXPECT_EQ(sink.calls, 2) << "the first block, then the final flush";
  EXPECT_GT(sink.out.size(), 4096u);
  EXPECT_LE(sink.out.size(), 4096u + MaxMatch);
  EXPECT_TRUE(std::equal(sink.out.begin(), sink.out.end(), input.begin()));
}

// ---- Streams cut short -----------------------------------------------------------

TEST(DecoderTruncated, ReportsTheOverrunAndStillYieldsTheSize) {
  const Bytes input = Text(30000, 9);
  const Bytes stream = EncodeBytes(input);
  const std::pair<const char*, size_t> cuts[] = {{"nothing left", 0},
                                                 {"one byte", 1},
                                                 {"half", stream.size() / 2},
                                                 {"all but the last byte", stream.size() - 1}};
  for (const auto& [name, keep] : cuts) {
    SCOPED_TRACE(name);
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
    const test::Decoded d = DecodeBytes(cut, static_cast<uint32_t>(input.size()));
    EXPECT_TRUE(d.report.ReadPastEnd);
    EXPECT_EQ(d.bytes.size(), input.size());
    if (keep == stream.size() / 2) {
      EXPECT_TRUE(std::equal(input.begin(), input.begin() + 5000, d.bytes.begin()))
          << "what the bits that arrived stand for is restored";
    }
  }
}

}  // namespace
}  // namespace vantrel::detail
