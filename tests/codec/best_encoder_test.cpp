// The best encoder: the distances it sends, that its output depends on the
// input alone, that it is smaller than the standard encoder's, and round trips
// of random inputs. Its round trips of the generated edge inputs and of the
// sample files run beside the standard encoder's in encoder_decoder_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "best_match_finder.h"
#include "coder_harness.h"
#include "corpus.h"
#include "sha256.h"
#include "whole_file.h"

namespace vantrel::detail {
namespace {

using test::DecodeBytes;
using test::EncodeBytes;
using test::Token;
using test::TraceTokens;
using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>('a' + rng() % alphabet);
  return b;
}

// Pieces of every kind the parse meets: random bytes over small and large
// alphabets, copies of earlier stretches from near and far (also just out of
// reach), runs, and words.
Bytes Mixed(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ", "window ", "of ", "packed ", "tree\n", "a "};
  std::mt19937 rng(seed);
  const auto below = [&rng](size_t k) { return static_cast<unsigned>(rng() % k); };
  Bytes b;
  while (b.size() < n) {
    switch (below(5)) {
      case 0: {
        const unsigned alphabet = std::vector<unsigned>{2, 4, 26, 256}[below(4)];
        for (unsigned k = below(100); k > 0; --k)
          b.push_back(static_cast<uint8_t>(below(alphabet)));
        break;
      }
      case 1: {
        if (b.empty()) break;
        const size_t back = 1 + below(std::min<size_t>(b.size(), 4200));
        for (unsigned k = 1 + below(200); k > 0; --k) b.push_back(b[b.size() - back]);
        break;
      }
      case 2:
        b.insert(b.end(), 1 + below(300), static_cast<uint8_t>(below(256)));
        break;
      default:
        for (unsigned k = below(20); k > 0; --k) {
          const std::string w = kWords[below(std::size(kWords))];
          b.insert(b.end(), w.begin(), w.end());
        }
    }
  }
  b.resize(n);
  return b;
}

// The best encoder's stream decodes to exactly the input; its tokens.
std::vector<Token> ExpectBestRoundTrip(const Bytes& input) {
  const Bytes stream = EncodeBytes(input, Encoder::Best);
  const test::Decoded d = DecodeBytes(stream, static_cast<uint32_t>(input.size()));
  EXPECT_TRUE(d.bytes == input) << "restored bytes differ";
  EXPECT_FALSE(d.report.ReadPastEnd);
  return TraceTokens(stream, input.size());
}

int LongestDistance(const std::vector<Token>& tokens) {
  int longest = -1;
  for (const Token& t : tokens) {
    if (!t.literal) longest = std::max(longest, t.distance);
  }
  return longest;
}

// A random block repeated: its only long matches lie one period back. From
// 4037 on that is a distance of 4036 or more, which not every decoder holds.
TEST(BestEncoder, DistancesStayWhereEveryDecoderAgrees) {
  for (const size_t period : {4000u, 4035u, 4036u, 4037u, 4060u, 4095u, 4096u, 4097u}) {
    SCOPED_TRACE("period " + std::to_string(period));
    const Bytes block = Random(period, static_cast<uint32_t>(period));
    Bytes input;
    for (int i = 0; i < 3; ++i) input.insert(input.end(), block.begin(), block.end());
    const std::vector<Token> tokens = ExpectBestRoundTrip(input);
    EXPECT_LE(LongestDistance(tokens), MaxSafeDistance);
    const size_t packed = EncodeBytes(input, Encoder::Best).size();
    if (period <= InitialFill) {
      EXPECT_LT(packed, input.size() / 2) << "the copies one period back are used";
    } else {
      EXPECT_GT(packed, input.size()) << "random bytes with no copy in reach";
    }
  }
}

TEST(BestEncoder, SameBytesHoweverTheInputArrives) {
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"mixed", Mixed(70'000, 1)},
      // Five matches a position: its blocks end early, their lists filling the pool.
      {"random a/b", Random(30'000, 2, 2)},
      {"one byte repeated", Bytes(50'000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes whole = EncodeBytes(c.input, Encoder::Best);
    for (const int32_t block : {1, 13, 4095}) {
      EXPECT_TRUE(EncodeBytes(c.input, Encoder::Best, block) == whole) << "reads of " << block;
    }
  }
}

// The output depends on the input alone, also across systems and compilers
// (this runs under wine too). A change to the parse changes the digest: then
// check that the output still round-trips everywhere and take the new one.
TEST(BestEncoder, SameBytesOnEverySystem) {
  const Bytes input = Mixed(300'000, 7);
  EXPECT_EQ(test::Sha256Hex(EncodeBytes(input, Encoder::Best)),
            "c481472d4261215c6fbb990ca6b8f104fb48a28547d867b5eadc29a4555a8c25");
}

TEST(BestEncoder, SmallerThanTheStandardEncoder) {
  const struct {
    const char* name;
    Bytes input;
    bool compressible;
  } cases[] = {
      {"mixed", Mixed(200'000, 3), true},
      {"random a/b", Random(50'000, 4, 2), true},
      {"random letters", Random(50'000, 5, 26), true},
      {"random bytes", Random(50'000, 6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t best = EncodeBytes(c.input, Encoder::Best).size();
    const size_t standard = EncodeBytes(c.input).size();
    if (c.compressible) {
      EXPECT_LT(best, standard);
    } else {
      EXPECT_LE(best, standard);
    }
  }
}

TEST(BestEncoder, SmallerThanTheStandardEncoderOnTheSampleFiles) {
  VANTREL_NEED_CORPUS();
  const std::filesystem::path dir = test::CorpusDir();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<std::uint8_t> input = test::ReadFile(entry.path());
    EXPECT_LE(EncodeBytes(input, Encoder::Best).size(), EncodeBytes(input).size());
  }
}

// Random inputs of every size up to a few blocks, most of them small.
TEST(BestEncoder, RandomInputsRoundTrip) {
  std::mt19937 rng(20);
  for (uint32_t seed = 0; seed < 300; ++seed) {
    const size_t limit = std::vector<size_t>{4, 70, 5000, 40'000}[seed % 4];
    const size_t size = static_cast<size_t>(rng() % limit);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(size) + " bytes");
    const std::vector<Token> tokens = ExpectBestRoundTrip(Mixed(size, seed));
    ASSERT_LE(LongestDistance(tokens), MaxSafeDistance);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vantrel::detail
