// Whole-file reads for tests that use sample files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vantrel::test {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path);

}  // namespace vantrel::test
