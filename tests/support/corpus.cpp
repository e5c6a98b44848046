/*
 * Resolves the build-time paths of the sample folder and the golden table, and accepts the folder
 * only if it holds a regular file for each table row.
 */
#include "corpus.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "whole_file.h"

namespace vantrel::test {
namespace {

// Wine shows the Linux root as drive Z:; a drive-less absolute path would name
// the current drive's root.
std::filesystem::path Native(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return std::filesystem::u8path(path);
}

}  // namespace

std::filesystem::path CorpusDir() {
  return Native(VANTREL_CORPUS_DIR);
}

std::string MissingCorpus() {
  const std::filesystem::path dir = CorpusDir();
  std::error_code error;
  // With the error_code overload, a folder that cannot be examined counts as missing instead of
  // throwing.
  if (!std::filesystem::is_directory(dir, error)) return "no sample files at " + dir.string();
  for (const GoldenFile& file : GoldenFiles()) {
    if (!std::filesystem::is_regular_file(dir / file.name, error)) {
      return "no " + file.name + " among the sample files at " + dir.string();
    }
  }
  return {};
}

bool RequireAll() {
  const char* value = std::getenv("VANTREL_REQUIRE_ALL");
  // The null test must come first, since a std::string cannot be built from null; "true" or "01"
  // does not count as set.
  return value != nullptr && std::string(value) == "1";
}

std::vector<GoldenFile> GoldenFiles() {
  const std::filesystem::path table = Native(VANTREL_GOLDEN_TABLE);
  std::istringstream in(ReadFile<std::string>(table));
  std::vector<GoldenFile> files;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenFile file;
    // Fields split at whitespace, so a name cannot contain spaces; a line of blanks alone also
    // throws, while text after the hash is ignored.
    if (!(fields >> file.name >> file.size >> file.packedSize >> file.sha256)) {
      throw std::runtime_error(table.string() + ": bad line: " + line);
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace vantrel::test
