// Helpers for tests that work on real files: a scratch folder, a snapshot of
// a folder to prove that nothing changed. Whole files are read and written
// with whole_file.h, included here.
#pragma once

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <winioctl.h>
#endif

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

#include "whole_file.h"

namespace vantrel::test {

using Bytes = std::vector<std::uint8_t>;

// Names are UTF-8 strings, as the library's.
inline std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  explicit ScratchDir(
      const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto folder = parent / ("vantrel-test-" + std::to_string(random() % 1000000000));
      if (std::filesystem::create_directory(folder)) {  // false when it exists
        const std::u8string name = folder.u8string();
        path_.assign(name.begin(), name.end());
      }
    }
    if (path_.empty()) throw std::runtime_error("no new folder in " + parent.string());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(PathOf(path_), ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }  // UTF-8, as the library takes it
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file of `size` bytes that takes no space: a hole.
inline void WriteSparseFile(const std::string& path, std::uint64_t size) {
  WriteFile(path, {});
#ifdef _WIN32
  // NTFS would reserve the space of a file extended without the sparse flag.
  const HANDLE file = ::CreateFileW(PathOf(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  DWORD ignored = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  ::CloseHandle(file);
#endif
  std::filesystem::resize_file(PathOf(path), size);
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
// target (symbolic links), or permissions, so that two snapshots differ
// whenever a file was changed, added or removed.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot TakeSnapshot(const std::string& folder) {
  namespace fs = std::filesystem;
  Snapshot snapshot;
  for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
    const fs::file_status status = entry.symlink_status();
    std::string what = "mode " + std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (fs::is_symlink(status)) {
      what += "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status) && entry.file_size() > (1 << 24)) {
      // Large (sparse) files: size and time stand for the content.
      what += "large file " + std::to_string(entry.file_size()) + " " +
              std::to_string(entry.last_write_time().time_since_epoch().count());
    } else if (fs::is_regular_file(status)) {
      what += "file " + TryReadFile<std::string>(entry.path()).value_or("(unreadable)");
    } else if (fs::is_directory(status)) {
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
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(folder))) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.front() == '.' && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// Open file descriptors (handles on Windows) of this process: equal before
// and after a failed operation shows that it closed what it opened. Wine
// counts none; there a file left open shows as a temporary file that could
// not be removed.
inline int OpenDescriptors() {
#ifdef _WIN32
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return static_cast<int>(count);
#else
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
#endif
}

}  // namespace vantrel::test
