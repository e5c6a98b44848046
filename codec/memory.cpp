// The in-memory helpers: whole packed files in byte vectors.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "framing.h"
#include "random_access.h"

namespace vantrel {

namespace {

class SpanReader final : public ReadStream, public detail::RandomAccess {
 public:
  explicit SpanReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    const std::size_t n = std::min(count, data_.size() - position_);
    // An empty span may have no address at all, and memcpy must not see it.
    if (n == 0) return 0;
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return data_.size(); }

  std::uint64_t Position() const override { return position_; }
  std::uint64_t Length() const override { return data_.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                     std::error_code&) override {
    if (offset >= data_.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, data_.size() - at);
    if (n > 0) std::memcpy(buffer, data_.data() + at, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

class VectorWriter final : public WriteStream {
 public:
  explicit VectorWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void Write(const void* buffer, std::size_t count, std::error_code&) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    out_.insert(out_.end(), p, p + count);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> data, const PackOptions& options) {
  std::vector<std::uint8_t> packed;
  const Result result = Pack(data, packed, options);
  if (result.status == Status::SourceTooLarge)
    throw std::length_error("vantrel::Pack: 4 GiB or more");
  if (result.status == Status::OutOfMemory) throw std::bad_alloc();
  if (result.status == Status::Canceled) packed.clear();
  return packed;
}

Result Pack(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
            const PackOptions& options) {
  out.clear();
  Result result;
  // Compared in 64 bits: a 32-bit size_t (WebAssembly) cannot reach the limit.
  if (static_cast<std::uint64_t>(data.size()) >= MaxUnpackedSize) {
    result.status = Status::SourceTooLarge;
    return result;
  }
  try {
    // Typical data packs to well under its size; incompressible data grows a little.
    out.reserve(HeaderSize + data.size() / 2 + 64);
    SpanReader reader(data);
    VectorWriter writer(out);
    result = PackStream(reader, writer, options);
  } catch (const std::bad_alloc&) {
    result = {};
    result.status = Status::OutOfMemory;
  }
  if (!result) out.clear();
  return result;
}

Result Unpack(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out,
              const UnpackOptions& options) {
  out.clear();
  SpanReader reader(packed);
  std::uint32_t size = 0;
  Result result = detail::ReadHeaderOf(reader, packed.size(), size, options.maxSize);
  if (!result) return result;
  try {
    // A damaged header may still claim up to 48 times the data: reserve what is
    // likely, and let the vector grow for the rest. Fits a size_t: never more
    // than the 32-bit header's size.
    out.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(size, std::uint64_t{16} * packed.size() + 4096)));
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    return result;
  }
  VectorWriter writer(out);
  result = detail::UnpackBody(reader, writer, size, options, HeaderSize, packed.size());
  result.bytesRead += HeaderSize;
  return result;
}

}  // namespace vantrel
