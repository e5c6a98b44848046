#include "spool.h"

#include <cstddef>
#include <vector>

namespace vantrel::cli {

Spool::Outcome Spool::Fill(ReadStream& source, std::uint64_t limit,
                           const std::function<bool(std::uint64_t)>& keepGoing) {
  file_ = ScratchFile::Create(error_);
  if (!file_) return Outcome::WriteFailed;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  for (;;) {
    const std::size_t n = source.Read(buffer.data(), buffer.size(), error_);
    if (error_) return Outcome::ReadFailed;
    if (n == 0) return Outcome::Ok;
    size_ += n;
    if (size_ >= limit) return Outcome::TooLarge;
    file_->Write(buffer.data(), n, error_);
    if (error_) return Outcome::WriteFailed;
    if (!keepGoing(size_)) return Outcome::Stopped;
  }
}

}  // namespace vantrel::cli
