// The in-memory helpers: whole packed files in byte vectors.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "entry_points.h"

namespace vantrel {

namespace {

class SpanReader final : public ReadStream {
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

std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> data) {
  // Compared in 64 bits: a 32-bit size_t (WebAssembly) cannot reach the limit.
  if (static_cast<std::uint64_t>(data.size()) >= MaxUnpackedSize) throw std::length_error("vantrel::Pack: 4 GiB or more");
  std::vector<std::uint8_t> packed(HeaderSize);
  WriteHeader(static_cast<std::uint32_t>(data.size()), packed.data());
  // Typical data packs to well under its size; incompressible data grows a little.
  packed.reserve(HeaderSize + data.size() / 2 + 64);
  SpanReader reader(data);
  VectorWriter writer(packed);
  const Result result = CompressStream(reader, writer);
  if (result.status == Status::OutOfMemory) throw std::bad_alloc();
  return packed;
}

Result Unpack(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out) {
  out.clear();
  Result result;
  const auto size = ReadPackedSize(packed);
  if (!size) {
    result.status = Status::NotPacked;
    return result;
  }
  const auto stream = packed.subspan(HeaderSize);
  if (!StreamCanHold(*size, stream.size())) {
    result.status = Status::NotPacked;
    return result;
  }
  try {
    // A damaged header may still claim up to 48 times the data: reserve what is
    // likely, and let the vector grow for the rest.
    // Fits a size_t: never more than the 32-bit header's size.
    out.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(*size, std::uint64_t{16} * packed.size() + 4096)));
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    return result;
  }
  SpanReader reader(stream);
  VectorWriter writer(out);
  result = DecompressStream(reader, writer, *size);
  result.bytesRead += HeaderSize;
  return result;
}

}  // namespace vantrel
