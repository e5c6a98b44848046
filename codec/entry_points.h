// The file-level entry points over a given file layer, so that tests can run
// them over one that injects faults. The public functions use the platform's.
#pragma once

#include "coder.h"
#include "file_stream.h"
#include "threaded_encoder.h"
#include "vantrel/vantrel.h"

namespace vantrel::detail {

// Output bytes that one stream byte can stand for, at most: every token takes
// at least 1 bit per restored byte for a literal, and at least 10 bits (a 1-bit
// symbol, a 9-bit distance) for a match of at most 60 bytes: 6 bytes per bit.
static_assert(MaxBytesPerStreamByte == 8 * MaxMatch / 10);

// EncodeStream with its match threads started by `start`, which a test can
// make refuse them.
Result EncodeStreamWith(ReadStream& source, WriteStream& dest, const Options& options,
                          const TThreadStart& start);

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
                  const Options& options, std::uint64_t done, std::uint64_t total);

Result PackFileWith(FileSystem& files, const FileAt& source, const FileAt& dest,
                        const Options& options);
// A source that is already open, or a stream (`info` null: no metadata to
// copy), named `sourceLabel` in messages. Its Size() must be known.
Result PackInto(FileSystem& files, ReadStream& input, const FileInfo* info,
                    const std::string& sourceLabel, const FileAt& dest, const Options& options);
// A whole packed file from a stream, header first.
Result UnpackInto(FileSystem& files, ReadStream& input, const std::string& sourceLabel,
                      const FileAt& dest, const Options& options);
// `dest` null: decode to nowhere (a test of the packed file).
Result UnpackFileWith(FileSystem& files, const FileAt& source, const FileAt* dest,
                          const Options& options);

}  // namespace vantrel::detail
