// Helpers for tests that work on real files: a scratch folder, whole-file
// reads and writes, a snapshot of a folder to prove that nothing changed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = parent + "/vantrel-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file of `size` bytes that takes no space: a hole.
inline void WriteSparseFile(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const int status = ::ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
  if (status != 0) throw std::runtime_error("cannot extend " + path);
}

inline Bytes AsBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Text-like data that packs well but not trivially: words drawn from a small
// vocabulary, with some random bytes mixed in.
inline Bytes SampleData(std::size_t size, std::uint32_t seed = 1) {
  static const char* const words[] = {"the ", "packed ", "window ", "of ", "tree ",   "and ",
                                      "a ",   "symbol ", "match ",  "\n",  "length ", "code "};
  std::mt19937 random(seed);
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    if (random() % 16 == 0) {
      out.push_back(static_cast<std::uint8_t>(random()));
      continue;
    }
    for (const char* w = words[random() % std::size(words)]; *w; ++w)
      out.push_back(static_cast<std::uint8_t>(*w));
  }
  out.resize(size);
  return out;
}

inline Bytes RandomData(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// What a folder holds: each name with its kind and content (regular files),
// target (symbolic links), or mode, so that two snapshots differ whenever a
// file was changed, added or removed.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot TakeSnapshot(const std::string& folder) {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    struct stat st {};
    ::lstat(path.c_str(), &st);
    std::string what = "mode " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "link " + std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISREG(st.st_mode) && st.st_size > (1 << 24)) {
      // Large (sparse) files: size and time stand for the content.
      what += "large file " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
              "." + std::to_string(st.st_mtim.tv_nsec);
    } else if (S_ISREG(st.st_mode)) {
      const Bytes bytes = ReadFile(path);
      what += "file " + std::string(bytes.begin(), bytes.end());
    } else if (S_ISDIR(st.st_mode)) {
      what += "folder";
    } else {
      what += "other";
    }
    snapshot[entry.path().filename().string()] = what;
  }
  return snapshot;
}

// Names in a folder that look like our temporary files.
inline std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.front() == '.' && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// Open file descriptors of this process: equal before and after a failed
// operation shows that it closed what it opened.
inline int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace vantrel::test
