/*
 * Loads a file's bytes through a binary stream, so line ends arrive unchanged.
 */
#include "files.h"

#include <fstream>
#include <iterator>

namespace vantrel::test {

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  // An empty file passes and gives an empty vector.
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace vantrel::test
