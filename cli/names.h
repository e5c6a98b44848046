// File names as the tool handles them: UTF-8 strings, as the library's, and
// the output names derived from an input's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::cli {

// UTF-8 names to and from the file system's own (UTF-16 on Windows).
std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// With `anyCase`, ASCII letters match in either case: "X.PAK" is unpacked
// as "X", as other packers take their suffix in capitals.
bool HasSuffix(const std::string& name, const std::string& suffix, bool anyCase = false);
// The packed file's name for `input`.
std::string PackedName(const std::string& input, const std::string& suffix);
// The unpacked file's name for the packed file `input`: the suffix, in any
// case, removed.
// nullopt when the name does not end in the suffix or nothing would be left.
std::optional<std::string> UnpackedName(const std::string& input, const std::string& suffix);

}  // namespace vantrel::cli
