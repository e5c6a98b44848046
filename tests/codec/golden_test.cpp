// Whole packed files, header included, checked against the bytes a
// reference packer of the format writes: no change to the encoder
// may alter a single bit of its output unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coder_harness.h"
#include "files.h"
#include "sha256.h"

namespace vantrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Golden, SmallInputsByteForByte) {
  const std::string abc = "abcabcabc";
  EXPECT_EQ(PackFile({}), (Bytes{0x00, 0x00, 0x00, 0x00, 0xC6, 0x00}));
  EXPECT_EQ(PackFile(Bytes(abc.begin(), abc.end())),
            (Bytes{0x09, 0x00, 0x00, 0x00, 0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20}));
}

struct GoldenFile {
  const char* name;
  std::size_t size;
  std::size_t packedSize;
  const char* sha256;  // of the whole packed file
};

TEST(Golden, CorpusFiles) {
  const GoldenFile files[] = {
      {"alice29.txt", 152089, 64951,
       "b976114c6b3ea5dc937fea7fc56b430b4073c0cbb0d3d4875b70ada61428d044"},
      {"asyoulik.txt", 125179, 57180,
       "6a56efe427eb64e15365f6faa4d5512338e5d56a64def0e72571a6ab74c29572"},
      {"fireworks.jpeg", 123093, 123109,
       "7c0577518b88ce491e1470433e75d1bbd13ba9dbbe6c9493c27be08ecee471ce"},
      {"geo.protodata", 118588, 26051,
       "6dfed415d568aa2a6ad7afa371fd669d734b63546a8c450ae189eee030ed4486"},
      {"html", 102400, 17555, "6a3a67a2755152bb27463c70530b7cc7f1aaca8cfcfcde27e3f5da3c01b8cdc3"},
      {"paper-100k.pdf", 102400, 82472,
       "556d7f29c4cb7456251549d133d6f98c3bd77e142a5dd92f5b9bfc8f170560c9"},
  };
  const std::filesystem::path dir = VANTREL_CORPUS_DIR;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample files at " << dir;
  for (const GoldenFile& f : files) {
    SCOPED_TRACE(f.name);
    const auto input = ReadWholeFile(dir / f.name);
    ASSERT_TRUE(input.has_value()) << "cannot read " << (dir / f.name);
    ASSERT_EQ(input->size(), f.size);
    const Bytes packed = PackFile(*input);
    EXPECT_EQ(packed.size(), f.packedSize);
    EXPECT_EQ(Sha256Hex(packed), f.sha256);
  }
}

}  // namespace
}  // namespace vantrel::test
