/*
 * Converts names between UTF-8 strings and file system paths, and derives output names by adding
 * or removing the suffix. It works on the text of names alone and never looks at the disk.
 */
#include "names.h"

namespace vantrel::cli {

std::filesystem::path PathOf(const std::string& name) {
  // Through char8_t the bytes are taken as UTF-8, whatever the platform's narrow encoding is.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return {name.begin(), name.end()};
}

bool HasSuffix(const std::string& name, const std::string& suffix) {
  // The length is compared first, or the subtraction would wrap for a name shorter than the
  // suffix.
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string PackedName(const std::string& input, const std::string& suffix) {
  return input + suffix;
}

std::optional<std::string> UnpackedName(const std::string& input, const std::string& suffix) {
  if (!HasSuffix(input, suffix)) return std::nullopt;
  std::string name = input.substr(0, input.size() - suffix.size());
  // "dir/.pak" would become the folder itself (so would "dir\.pak" and
  // "C:.pak" on Windows).
  if (name.empty() || PathOf(name).filename().empty()) return std::nullopt;
  return name;
}

}  // namespace vantrel::cli
