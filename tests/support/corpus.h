// The sample files and the golden table of what they pack to.
//
// The folder is the build's VANTREL_CORPUS_DIR. A test that needs it starts
// with VANTREL_NEED_CORPUS(): without the folder it is skipped with a message,
// or fails when VANTREL_REQUIRE_ALL=1 (as in CI), so that no guard goes quiet.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {

// The sample files' folder, as this program can open it.
std::filesystem::path CorpusDir();

// Why the sample files cannot be used, or empty when they can.
std::string MissingCorpus();

// VANTREL_REQUIRE_ALL=1: a missing tool or file fails instead of skipping.
bool RequireAll();

struct GoldenFile {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t packedSize = 0;  // header included
  std::string sha256;            // of the whole packed file
};

// The rows of tests/golden/corpus.txt; throws when the table cannot be read.
std::vector<GoldenFile> GoldenFiles();

}  // namespace vantrel::test

#define VANTREL_NEED_CORPUS()                                              \
  do {                                                                     \
    const std::string vantrel_missing_ = ::vantrel::test::MissingCorpus(); \
    if (!vantrel_missing_.empty()) {                                       \
      if (::vantrel::test::RequireAll()) {                                 \
        FAIL() << vantrel_missing_ << " (VANTREL_REQUIRE_ALL=1)";          \
      }                                                                    \
      GTEST_SKIP() << vantrel_missing_;                                    \
    }                                                                      \
  } while (false)
