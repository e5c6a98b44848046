// Runs a fuzz target over saved inputs without libFuzzer, with any compiler:
// each argument is a file or a folder whose files are fed to the target one by
// one. A failed check aborts, so the run fails on the first bad input.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "whole_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool Replay(const std::filesystem::path& file) {
  const std::optional<std::vector<std::uint8_t>> bytes = vantrel::test::TryReadFile(file);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot open\n", file.string().c_str());
    return false;
  }
  LLVMFuzzerTestOneInput(bytes->data(), bytes->size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
    return 2;
  }
  std::size_t count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::error_code error;
    if (!std::filesystem::is_directory(arg, error)) {
      ok = Replay(arg) && ok;
      ++count;
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(arg, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "%s: %s\n", arg.string().c_str(), error.message().c_str());
      return 1;
    }
    if (files.empty()) {
      // An empty seed folder means the corpus went missing: say so.
      std::fprintf(stderr, "%s: no inputs\n", arg.string().c_str());
      return 1;
    }
    for (const auto& file : files) {
      ok = Replay(file) && ok;
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return ok ? 0 : 1;
}
