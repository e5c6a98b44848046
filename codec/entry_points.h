// What the stream calls share with the memory, incremental and file calls:
// the encoding with a given thread start, the header's check, and the
// unpacking of the stream after it.
#pragma once

#include "coder.h"
#include "threaded_encoder.h"
#include "vantrel/vantrel.h"

namespace vantrel::detail {

// Output bytes that one stream byte can stand for, at most: every token takes
// at least 1 bit per restored byte for a literal, and at least 10 bits (a 1-bit
// symbol, a 9-bit distance) for a match of at most 60 bytes: 6 bytes per bit.
static_assert(MaxBytesPerStreamByte == 8 * MaxMatch / 10);

// EncodeStream with its match threads started by `start`, which a test can
// make refuse them.
Result EncodeStreamWith(ReadStream& source, WriteStream& dest, const EncodeOptions& options,
                        const TThreadStart& start);

// The header of `source`, whose length is `length` bytes when known; the
// bound of HeaderFits and the caller's `limit` (UnpackOptions::maxSize) are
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
