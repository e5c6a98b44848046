#include "names.h"

#include <algorithm>
#include <cstddef>

namespace vantrel::cli {

std::filesystem::path PathOf(const std::string& name) {
  // Through char8_t the bytes are taken as UTF-8, whatever the platform's narrow encoding is.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return {name.begin(), name.end()};
}

bool HasSuffix(const std::string& name, const std::string& suffix, bool anyCase) {
  if (name.size() < suffix.size()) return false;
  if (!anyCase) return name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(suffix.begin(), suffix.end(),
                    name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

std::string PackedName(const std::string& input, const std::string& suffix) {
  return input + suffix;
}

std::optional<std::string> UnpackedName(const std::string& input, const std::string& suffix) {
  if (!HasSuffix(input, suffix, true)) return std::nullopt;
  std::string name = input.substr(0, input.size() - suffix.size());
  // "dir/.pak" would become the folder itself (so would "dir\.pak" and
  // "C:.pak" on Windows).
  if (name.empty() || PathOf(name).filename().empty()) return std::nullopt;
  return name;
}

}  // namespace vantrel::cli
