/*
 * Copies a stream to its end unless an error, the limit or the callback stops it first, then reads
 * the copy back. Fill chooses the storage as bytes arrive, and Reader follows that choice through
 * file_. A Spool serves one Fill, as its counts and file are never reset; after any outcome but Ok
 * the copy is partial.
 */
#include "spool.h"

#include <algorithm>
#include <cstring>

namespace vantrel::cli {
namespace {

constexpr std::size_t FileBlockSize = std::size_t{1} << 16;

class HeldReader final : public ReadStream {
 public:
  HeldReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    const std::size_t n = std::min(count, size_ - position_);
    if (n > 0) std::memcpy(buffer, bytes_ + position_, n);
    position_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

Spool::Outcome Spool::Fill(ReadStream& source, std::uint64_t limit,
                           const std::function<bool(std::uint64_t)>& keepGoing) {
  held_ = std::make_unique_for_overwrite<std::uint8_t[]>(HeldSize);
  for (;;) {
    // An input of exactly HeldSize bytes also gets a file, since its end shows only at the next
    // read.
    if (!file_ && heldSize_ == HeldSize) {
      // Longer than what memory holds: all of it goes to the file, what is
      // held first, then the rest through a block.
      file_ = ScratchFile::Create(error_);
      if (!file_) return Outcome::WriteFailed;
      file_->Write(held_.get(), heldSize_, error_);
      if (error_) return Outcome::WriteFailed;
      held_ = std::make_unique_for_overwrite<std::uint8_t[]>(FileBlockSize);
      // From here on it stays 0, so each read reuses the block from its start.
      heldSize_ = 0;
    }
    std::uint8_t* const at = held_.get() + heldSize_;
    // Never 0, because a full buffer was emptied above; a read of 0 bytes would pass for the end.
    const std::size_t room = file_ ? FileBlockSize : HeldSize - heldSize_;
    const std::size_t n = source.Read(at, room, error_);
    if (error_) return Outcome::ReadFailed;
    if (n == 0) return Outcome::Ok;
    size_ += n;
    // Tested before the block is kept: with a limit of 100, 99 bytes pass and 100 are refused.
    if (size_ >= limit) return Outcome::TooLarge;
    if (file_) {
      file_->Write(at, n, error_);
      if (error_) return Outcome::WriteFailed;
    } else {
      heldSize_ += n;
    }
    if (!keepGoing(size_)) return Outcome::Stopped;
  }
}

std::unique_ptr<ReadStream> Spool::Reader() {
  if (file_) return file_->Reader();
  return std::make_unique<HeldReader>(held_.get(), heldSize_);
}

}  // namespace vantrel::cli
