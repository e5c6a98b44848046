// The file-level entry points over a given file layer, so that tests can run
// them over one that injects faults. The public functions use the platform's.
#pragma once

#include "coder.h"
#include "file_stream.h"
#include "vantrel/vantrel.h"

namespace vantrel::detail {

// Output bytes that one stream byte can stand for, at most: every token takes
// at least 1 bit per restored byte for a literal, and at least 10 bits (a 1-bit
// symbol, a 9-bit distance) for a match of at most 60 bytes: 6 bytes per bit.
inline constexpr std::uint64_t MaxBytesPerStreamByte = 8 * MaxMatch / 10;
static_assert(MaxBytesPerStreamByte == 48);

Result CompressFileWith(FileSystem& files, const std::string& sourceName,
                        const std::string& destName, const Options& options);
// A source that is already open, or a stream (`info` null: no metadata to
// copy). Its Size() must be known.
Result CompressInto(FileSystem& files, ReadStream& input, const FileInfo* info,
                    const std::string& sourceName, const std::string& destName,
                    const Options& options);
// A whole packed file from a stream, header first.
Result DecompressInto(FileSystem& files, ReadStream& input, const std::string& sourceName,
                      const std::string& destName, const Options& options);
// `destName` empty: decode to nowhere (a test of the packed file).
Result DecompressFileWith(FileSystem& files, const std::string& sourceName,
                          const std::string& destName, const Options& options);

}  // namespace vantrel::detail
