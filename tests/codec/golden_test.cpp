// Whole packed files, header included, checked against the bytes a
// reference packer of the format writes: no change to the encoder
// may alter a single bit of its output unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coder_harness.h"
#include "corpus.h"
#include "sha256.h"
#include "whole_file.h"

namespace vantrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Golden, SmallInputsByteForByte) {
  const std::string abc = "abcabcabc";
  EXPECT_EQ(PackFile({}), (Bytes{0x00, 0x00, 0x00, 0x00, 0xC6, 0x00}));
  EXPECT_EQ(PackFile(Bytes(abc.begin(), abc.end())),
            (Bytes{0x09, 0x00, 0x00, 0x00, 0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20}));
}

// The sample files pack to the sizes and digests of tests/golden/corpus.txt.
TEST(Golden, CorpusFiles) {
  VANTREL_NEED_CORPUS();
  const std::filesystem::path dir = CorpusDir();
  for (const GoldenFile& f : GoldenFiles()) {
    SCOPED_TRACE(f.name);
    const Bytes input = ReadFile(dir / f.name);
    ASSERT_EQ(input.size(), f.size);
    const Bytes packed = PackFile(input);
    EXPECT_EQ(packed.size(), f.packedSize);
    EXPECT_EQ(Sha256Hex(packed), f.sha256);
  }
}

}  // namespace
}  // namespace vantrel::test
