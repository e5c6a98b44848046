// Unpacks arbitrary bytes as a packed file. Whatever they hold, Unpack must
// end with a status that fits the input and never hand over more bytes than
// the header announces; an Unpacker fed the same bytes in pieces must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "vantrel/vantrel.h"

namespace {

// Output the harness lets one input ask for. A larger header is folded into
// this range here, so that the fuzzer spends its time decoding, not on huge
// buffers; the library itself takes any size.
constexpr std::uint32_t OutputCap = 1u << 20;
// Outputs up to this size are packed again, which keeps executions fast.
constexpr std::size_t RepackCap = 64 * 1024;

// The Unpacker, fed `packed` in pieces of `chunk` bytes, output taken through
// a small buffer.
vantrel::Result Incremental(const std::vector<std::uint8_t>& packed, std::size_t chunk,
                            std::vector<std::uint8_t>& out) {
  vantrel::Unpacker unpacker;
  vantrel::Result result;
  std::uint8_t buffer[777];
  std::size_t fed = 0;
  while (!unpacker.Finished()) {
    const std::size_t n = std::min(chunk, packed.size() - fed);
    std::span<const std::uint8_t> input(packed.data() + fed, n);
    std::span<std::uint8_t> output(buffer);
    result = unpacker.Update(input, output, fed + n == packed.size());
    fed += n - input.size();
    out.insert(out.end(), buffer, output.data());
    if (!result) break;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> packed(data, data + size);
  auto announced = vantrel::ReadPackedSize(packed);
  if (announced && *announced > OutputCap) {
    *announced %= OutputCap + 1;
    vantrel::WriteHeader(*announced, packed.data());
  }

  std::vector<std::uint8_t> out;
  const vantrel::Result result = vantrel::Unpack(packed, out);

  if (!announced) {
    FUZZ_CHECK(result.status == vantrel::Status::NotPacked);
    FUZZ_CHECK(out.empty());
    return 0;
  }
  if (*announced > 48 * (size - vantrel::HeaderSize)) {
    FUZZ_CHECK(result.status == vantrel::Status::NotPacked);
    FUZZ_CHECK(out.empty());
    return 0;
  }
  FUZZ_CHECK(result.status == vantrel::Status::Ok ||
             result.status == vantrel::Status::DataTruncated ||
             result.status == vantrel::Status::CheckMismatch);
  FUZZ_CHECK(out.size() <= *announced);

  std::vector<std::uint8_t> pieces;
  const std::size_t chunk = 1 + (size > 0 ? data[size - 1] : 0) % 300;
  const vantrel::Result incremental = Incremental(packed, chunk, pieces);
  FUZZ_CHECK(incremental.status == result.status);
  FUZZ_CHECK(pieces == out);
  FUZZ_CHECK(incremental.trailingBytes == result.trailingBytes);
  if (result.ok()) {
    FUZZ_CHECK(out.size() == *announced);
    FUZZ_CHECK(result.trailingBytes <= size - vantrel::HeaderSize);
    // Whatever a foreign stream decoded to packs and unpacks to itself; the
    // output of such a stream is data the encoder rarely meets otherwise.
    if (out.size() > RepackCap) return 0;
    std::vector<std::uint8_t> again;
    FUZZ_CHECK(vantrel::Unpack(vantrel::Pack(out), again).ok());
    FUZZ_CHECK(again == out);
  }
  return 0;
}
