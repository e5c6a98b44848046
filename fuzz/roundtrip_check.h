// The checks of a round trip, shared by the targets that pack with either
// encoder: the bytes come back exactly, with a header that tells their size
// and no data left over, and every packed byte is needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "vantrel/vantrel.h"

inline void CheckRoundTrip(const std::uint8_t* data, std::size_t size,
                           const vantrel::PackOptions& options) {
  const std::span<const std::uint8_t> source(data, size);
  const std::vector<std::uint8_t> packed = vantrel::Pack(source, options);
  FUZZ_CHECK(vantrel::ReadPackedSize(packed) == size);

  std::vector<std::uint8_t> out;
  const vantrel::Result result = vantrel::Unpack(packed, out);
  FUZZ_CHECK(result.ok());
  FUZZ_CHECK(result.trailingBytes == 0);
  FUZZ_CHECK(out.size() == size);
  FUZZ_CHECK(size == 0 || std::equal(out.begin(), out.end(), data));

  // Without the last byte the data is truncated, or, when too little is left
  // to hold the size at all (a one-byte stream cut to none), not packed.
  if (size > 0) {
    const auto cut = std::span(packed).first(packed.size() - 1);
    const auto expected = vantrel::HeaderFits(static_cast<std::uint32_t>(size), cut.size())
                              ? vantrel::Status::DataTruncated
                              : vantrel::Status::NotPacked;
    FUZZ_CHECK(vantrel::Unpack(cut, out).status == expected);
  }
}
