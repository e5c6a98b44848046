// The file calls of vantrel/files.h over a given file layer, so that tests
// can run them over one that injects faults. The public calls use the
// platform's (NativeFileSystem).
#pragma once

#include <string>

#include "file_system.h"
#include "vantrel/files.h"

namespace vantrel::detail {

Result PackFileWith(FileSystem& files, const FileAt& source, const FileAt& dest,
                    const PackFileOptions& options);
// A source that is already open, or a stream (`info` null: no metadata to
// copy, and `copyMetadata` is not asked), named `sourceLabel` in messages.
// Its Size() must be known.
Result PackInto(FileSystem& files, ReadStream& input, const FileInfo* info,
                const std::string& sourceLabel, const FileAt& dest,
                const PackToFileOptions& options, bool copyMetadata);
// A whole packed file from a stream, header first.
Result UnpackInto(FileSystem& files, ReadStream& input, const std::string& sourceLabel,
                  const FileAt& dest, const UnpackToFileOptions& options);
Result UnpackFileWith(FileSystem& files, const FileAt& source, const FileAt& dest,
                      const UnpackFileOptions& options);
// Decodes to nowhere: a test of the packed file.
Result TestFileWith(FileSystem& files, const FileAt& source, const TestFileOptions& options);

}  // namespace vantrel::detail
