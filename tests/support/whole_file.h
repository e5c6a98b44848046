// Whole-file reads and writes for the tests, the benchmarks, the callback
// trace and the fuzz replayer: every file they prepare or check goes through
// these, so that a failure names the file and the system's reason the same way
// everywhere, and a UTF-8 name means the same file on every system.
// Header-only (the target vantrel_test_whole_file), so that programs outside
// the test suites can use it without the test support library.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::test {

// A file's name: a path, or a UTF-8 string as the library takes names. (On
// Windows a narrow string converted to a path would be read in the ANSI code
// page instead.)
class FileName {
 public:
  FileName(const std::filesystem::path& path) : path_(path) {}  // NOLINT: implicit on purpose
  FileName(const std::string& utf8) : path_(std::u8string(utf8.begin(), utf8.end())) {}
  FileName(const char* utf8) : FileName(std::string(utf8)) {}

  const std::filesystem::path& path() const { return path_; }
  std::string Utf8() const {
    const std::u8string name = path_.u8string();
    return {name.begin(), name.end()};
  }

 private:
  std::filesystem::path path_;
};

namespace whole_file_detail {

[[noreturn]] inline void Fail(const char* what, const FileName& name, int error) {
  std::string message = std::string("cannot ") + what + " " + name.Utf8();
  if (error != 0) message += std::string(": ") + std::strerror(error);
  throw std::runtime_error(message);
}

inline void Write(const FileName& name, const char* data, std::size_t size) {
  errno = 0;
  std::ofstream out(name.path(), std::ios::binary | std::ios::trunc);
  if (out) out.write(data, static_cast<std::streamsize>(size));
  if (out) out.close();
  if (!out) Fail("write", name, errno);
}

}  // namespace whole_file_detail

// The file's bytes, or nothing when it cannot be opened or read: for a file
// that may rightly be missing (a poll for an output, an optional input).
template <class Container = std::vector<std::uint8_t>>
std::optional<Container> TryReadFile(const FileName& name) {
  std::ifstream in(name.path(), std::ios::binary);
  if (!in) return std::nullopt;
  Container bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The file's bytes (Container: a vector of bytes, or std::string); throws
// std::runtime_error naming the file and the reason when it cannot be read.
template <class Container = std::vector<std::uint8_t>>
Container ReadFile(const FileName& name) {
  errno = 0;
  std::optional<Container> bytes = TryReadFile<Container>(name);
  if (!bytes) whole_file_detail::Fail("read", name, errno);
  return std::move(*bytes);
}

// Replaces the file's content with `data` (creating it; the folder must
// exist); throws std::runtime_error naming the file and the reason.
inline void WriteFile(const FileName& name, std::span<const std::uint8_t> data) {
  whole_file_detail::Write(name, reinterpret_cast<const char*>(data.data()), data.size());
}
inline void WriteFile(const FileName& name, std::string_view data) {
  whole_file_detail::Write(name, data.data(), data.size());
}
inline void WriteFile(const FileName& name, std::initializer_list<std::uint8_t> data) {
  WriteFile(name, std::span<const std::uint8_t>(data.begin(), data.size()));
}

}  // namespace vantrel::test
