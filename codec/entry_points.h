// The file-level entry points over a given file layer, so that tests can run
// them over one that injects faults. The public functions use the platform's.
#pragma once

#include <string>

#include "file_stream.h"
#include "vantrel/vantrel.h"

namespace vantrel::detail {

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
