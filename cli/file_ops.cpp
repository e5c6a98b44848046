#include "file_ops.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform.h"

namespace vantrel::cli {

namespace fs = std::filesystem;

FileKind KindOf(const std::string& path, std::error_code& error) {
  return KindFrom(fs::symlink_status(PathOf(path), error));
}

FileKind TargetKindOf(const std::string& path, std::error_code& error) {
  return KindFrom(fs::status(PathOf(path), error));
}

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(PathOf(path), error).type() != fs::file_type::not_found && !error;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(PathOf(a), PathOf(b), error) && !error;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(PathOf(path), error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// ---- Spooling --------------------------------------------------------------

namespace {

// The spool's copy, read back through its C stream, whose errors are errno's.
class SpoolReader final : public ReadStream {
 public:
  SpoolReader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const std::size_t n = std::fread(buffer, 1, count, file_);
    if (n == 0 && std::ferror(file_)) {
      error = errno ? std::error_code{errno, std::generic_category()}
                    : std::make_error_code(std::errc::io_error);
    }
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

}  // namespace

Spool::~Spool() {
  if (file_) std::fclose(file_);
}

Spool::Outcome Spool::Fill(ReadStream& source, std::uint64_t limit,
                           const std::function<bool(std::uint64_t)>& keepGoing) {
  file_ = platform::CreatePrivateTemporaryFile(error_);
  if (!file_) return Outcome::WriteFailed;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  for (;;) {
    const std::size_t n = source.Read(buffer.data(), buffer.size(), error_);
    if (error_) return Outcome::ReadFailed;
    if (n == 0) break;
    size_ += n;
    if (size_ >= limit) return Outcome::TooLarge;
    if (std::fwrite(buffer.data(), 1, n, file_) != n) {
      error_ = {errno, std::generic_category()};
      return Outcome::WriteFailed;
    }
    if (!keepGoing(size_)) return Outcome::Stopped;
  }
  if (std::fflush(file_) != 0) {
    error_ = {errno, std::generic_category()};
    return Outcome::WriteFailed;
  }
  return Outcome::Ok;
}

std::unique_ptr<ReadStream> Spool::Reader() {
  std::rewind(file_);
  return std::make_unique<SpoolReader>(file_, size_);
}

}  // namespace vantrel::cli
