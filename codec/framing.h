// The packed file's framing over streams: the 4-byte header, the bit stream,
// and what follows it (a check value, trailing bytes). Built on the stream
// run (stream_run.h); the memory and file calls are built on it.
#pragma once

#include <cstdint>
#include <optional>

#include "coder.h"
#include "vantrel/vantrel.h"

namespace vantrel::detail {

// Output bytes that one stream byte can stand for, at most: every token takes
// at least 1 bit per restored byte for a literal, and at least 10 bits (a 1-bit
// symbol, a 9-bit distance) for a match of at most 60 bytes: 6 bytes per bit.
static_assert(MaxBytesPerStreamByte == 8 * MaxMatch / 10);

// The header of `source`, whose length is `length` bytes when known; the
// bound of HeaderFits and the caller's `limit` (Options::maxSize) are
// checked here for every caller.
Result ReadHeaderOf(ReadStream& source, std::optional<std::uint64_t> length,
                    std::uint32_t& unpackedSize, std::uint64_t limit = UINT64_MAX);

// Unpacks the bit stream after a header already read, then counts trailing
// bytes and verifies a check value: from the length of a source that has
// RandomAccess, else by reading it to its end with progress and cancel.
// `done` and `total` seed the progress reports.
Result UnpackBody(ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
                  const UnpackOptions& options, std::uint64_t done, std::uint64_t total);

}  // namespace vantrel::detail
