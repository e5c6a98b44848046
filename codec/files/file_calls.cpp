// The file calls: a source opened by name and checked against the
// destination, the coding by the stream calls, and the output put in place
// only once it is complete.
#include "file_calls.h"

#include "framing.h"
#include "stream_run.h"

namespace vantrel {

namespace detail {
namespace {

Result Failure(Status status, const std::string& path, std::error_code error = {}) {
  Result result;
  result.status = status;
  result.path = path;
  result.error = error;
  return result;
}

// The file a failure concerns; none for a cancel or a lack of memory.
const std::string& PathFor(Status status, const std::string& sourceName,
                           const std::string& destName) {
  // Static because the function returns a reference: a local string would be gone by the time the
  // caller copies it.
  static const std::string none;
  switch (status) {
    case Status::SourceUnreadable:
    case Status::SourceTooLarge:
    case Status::NotPacked:
    case Status::DataTruncated:
    case Status::CheckMismatch:
    case Status::SizeLimitExceeded:
      return sourceName;
    case Status::DestUnwritable:
    case Status::SameFile:
      return destName;
    case Status::Ok:
    case Status::Canceled:
    case Status::OutOfMemory:
      break;
  }
  return none;
}

// Opens the source and refuses a destination that is the same file.
Result OpenSource(FileSystem& files, const FileAt& source, const FileAt* dest,
                  const SourceOptions& options, std::unique_ptr<InputFile>& input) {
  // An error_code tests true when it holds an error, so this branch is the failure path, and
  // `input` is used below only after a successful open.
  if (auto error = files.OpenInput(source, options, input)) {
    return Failure(Status::SourceUnreadable, source.Label(), error);
  }
  FileInfo existing;
  // A failed Stat counts as no clash, since a destination that does not exist yet is the normal
  // case. Stat follows symbolic links and the identity is shared by hard links, so a destination
  // that is another name for the source is caught too. The comparison uses the identity taken from
  // the opened source, not a second lookup of its name.
  if (dest && !files.Stat(*dest, existing) && existing.id == input->Info().id) {
    return Failure(Status::SameFile, dest->Label());
  }
  return {};
}

// Creates the temporary output for `dest`.
Result CreateOutput(FileSystem& files, const FileAt& dest, const DestOptions& options,
                    std::unique_ptr<OutputFile>& output) {
  if (auto error = files.CreateOutput(dest, options.replaceDestination, output)) {
    return Failure(Status::DestUnwritable, dest.Label(), error);
  }
  // Sync, the first step of Commit, reads this policy, so it has to be set before Finish runs.
  output->SetSyncPolicy(options.sync);
  return {};
}

// Puts a finished output in place, with the source's metadata when there is
// a source and it is asked for.
Result Finish(OutputFile& output, const FileInfo* source, bool copyMetadata,
              const std::string& destLabel, Result result) {
  // These values are applied by the Sync step inside Commit, so they must be set before it. Both
  // conditions count: a stream source has no FileInfo, whatever the flag says.
  if (copyMetadata && source) {
    output.SetMode(source->mode);
    output.SetOwner(source->uid, source->gid);
    output.SetModificationTime(source->mtimeNs);
  }
  // A failed commit replaces the coding's result altogether, including its byte counts. Commit has
  // by then discarded the temporary file, so the destination name keeps what it had.
  if (auto error = output.Commit()) return Failure(Status::DestUnwritable, destLabel, error);
  return result;
}

// UnpackFile and TestFile: `dest` null for a test, which writes nowhere.
Result UnpackSource(FileSystem& files, const FileAt& source, const FileAt* dest,
                    const UnpackOptions& unpack, const SourceOptions& opening,
                    const DestOptions* placing, bool copyMetadata) {
  std::unique_ptr<InputFile> input;
  if (Result opened = OpenSource(files, source, dest, opening, input); !opened) return opened;
  // A reference into `*input`, used again by Finish at the end, so `input` has to stay alive for
  // the whole function.
  const FileInfo& info = input->Info();

  std::uint32_t size = 0;
  // The header is read before any output is created, so a source refused here causes no temporary
  // file. It also fills `size`, which UnpackBody needs.
  if (Result header = ReadHeaderOf(*input, info.size, size, unpack.maxSize); !header) {
    header.path = source.Label();
    return header;
  }

  std::unique_ptr<OutputFile> output;
  NullWriteStream nowhere;
  // `placing` is dereferenced only under this test, so a caller that passes `dest` must pass
  // `placing` as well; a test passes null for both.
  if (dest) {
    if (Result created = CreateOutput(files, *dest, *placing, output); !created) return created;
  }
  static const std::string none;
  const std::string& destLabel = dest ? dest->Label() : none;
  // The cast gives both branches the common base type, without which the conditional would not
  // compile. A null `output` means a test, and the decoded bytes then go to `nowhere`.
  WriteStream& sink = output ? static_cast<WriteStream&>(*output) : nowhere;
  Result result = UnpackBody(*input, sink, size, unpack, HeaderSize, info.size);
  // ReadHeaderOf consumed the header before UnpackBody started, so its bytes are added here, for a
  // failed or canceled run as well.
  result.bytesRead += HeaderSize;
  result.path = PathFor(result.status, source.Label(), destLabel);
  // Returning here destroys `output` uncommitted, which removes the temporary file and leaves the
  // destination name untouched.
  if (!result) return result;

  return output ? Finish(*output, &info, copyMetadata, destLabel, std::move(result)) : result;
}

}  // namespace

Result PackFileWith(FileSystem& files, const FileAt& source, const FileAt& dest,
                    const PackFileOptions& options) {
  std::unique_ptr<InputFile> input;
  if (Result opened = OpenSource(files, source, &dest, options, input); !opened) return opened;
  return PackInto(files, *input, &input->Info(), source.Label(), dest, options,
                  options.copyMetadata);
}

// Shared by PackFileWith and the public PackToFile. It makes no same-file check itself;
// PackFileWith has that done by OpenSource first.
Result PackInto(FileSystem& files, ReadStream& input, const FileInfo* info,
                const std::string& sourceLabel, const FileAt& dest,
                const PackToFileOptions& options, bool copyMetadata) {
  // Refused before the destination is made, as PackStream would refuse it.
  const std::optional<std::uint64_t> size = input.Size();
  if (!size)
    return Failure(Status::SourceUnreadable, sourceLabel, make_error_code(FileError::SizeUnknown));
  // The limit itself is refused: the largest size accepted is MaxUnpackedSize - 1.
  if (*size >= MaxUnpackedSize) return Failure(Status::SourceTooLarge, sourceLabel);

  std::unique_ptr<OutputFile> output;
  if (Result created = CreateOutput(files, dest, options, output); !created) return created;
  Result result = PackStream(input, *output, options);
  // PackStream knows no file names, so the path is chosen here from the status: DestUnwritable
  // gets the destination's label, SourceUnreadable the source's, Canceled none.
  result.path = PathFor(result.status, sourceLabel, dest.Label());
  if (!result) return result;

  return Finish(*output, info, copyMetadata, dest.Label(), std::move(result));
}

// The one options object is passed three times, as the decoding, the source and the destination
// options.
Result UnpackFileWith(FileSystem& files, const FileAt& source, const FileAt& dest,
                      const UnpackFileOptions& options) {
  return UnpackSource(files, source, &dest, options, options, &options, options.copyMetadata);
}

// With no destination the same-file check and the output are skipped, but header and body are
// still decoded in full, so damage is reported with the same statuses as when unpacking.
Result TestFileWith(FileSystem& files, const FileAt& source, const TestFileOptions& options) {
  return UnpackSource(files, source, nullptr, options, options, nullptr, false);
}

// Unlike UnpackSource, this creates the output before the header is read, because UnpackStream
// takes header and body in one call. A bad header therefore shows up with the temporary file
// already made, and the early return removes it.
Result UnpackInto(FileSystem& files, ReadStream& input, const std::string& sourceLabel,
                  const FileAt& dest, const UnpackToFileOptions& options) {
  std::unique_ptr<OutputFile> output;
  if (Result created = CreateOutput(files, dest, options, output); !created) return created;
  Result result = UnpackStream(input, *output, options);
  result.path = PathFor(result.status, sourceLabel, dest.Label());
  if (!result) return result;
  return Finish(*output, nullptr, false, dest.Label(), std::move(result));
}

}  // namespace detail

Result PackFile(const FileAt& source, const FileAt& dest, const PackFileOptions& options) {
  return detail::PackFileWith(detail::NativeFileSystem(), source, dest, options);
}

Result UnpackFile(const FileAt& source, const FileAt& dest, const UnpackFileOptions& options) {
  return detail::UnpackFileWith(detail::NativeFileSystem(), source, dest, options);
}

Result TestFile(const FileAt& source, const TestFileOptions& options) {
  return detail::TestFileWith(detail::NativeFileSystem(), source, options);
}

// A caller's stream carries no FileInfo, hence the null and the false: the output keeps the mode
// and time the file layer gives it.
Result PackToFile(ReadStream& source, const FileAt& dest, const PackToFileOptions& options) {
  return detail::PackInto(detail::NativeFileSystem(), source, nullptr, "", dest, options, false);
}

Result UnpackToFile(ReadStream& source, const FileAt& dest, const UnpackToFileOptions& options) {
  return detail::UnpackInto(detail::NativeFileSystem(), source, "", dest, options);
}

std::unique_ptr<ReadStream> OpenSourceFile(const FileAt& source, const SourceOptions& options,
                                           std::error_code& error) {
  std::unique_ptr<detail::InputFile> input;
  // Assigned on success too, so an error left in the caller's variable by an earlier call is
  // cleared.
  error = detail::NativeFileSystem().OpenInput(source, options, input);
  if (error) return nullptr;
  return input;
}

// The calls by name: paths, looked up as the system looks paths up.
Result PackFile(const std::string& sourceName, const std::string& destName,
                const PackFileOptions& options) {
  // A FileAt without a folder is taken as a path and may contain separators; CheckFileAt limits a
  // name to a single component only when a folder is given.
  return PackFile(FileAt(sourceName), FileAt(destName), options);
}

Result UnpackFile(const std::string& sourceName, const std::string& destName,
                  const UnpackFileOptions& options) {
  return UnpackFile(FileAt(sourceName), FileAt(destName), options);
}

Result TestFile(const std::string& sourceName, const TestFileOptions& options) {
  return TestFile(FileAt(sourceName), options);
}

Result PackToFile(ReadStream& source, const std::string& destName,
                  const PackToFileOptions& options) {
  return PackToFile(source, FileAt(destName), options);
}

Result UnpackToFile(ReadStream& source, const std::string& destName,
                    const UnpackToFileOptions& options) {
  return UnpackToFile(source, FileAt(destName), options);
}

std::unique_ptr<ReadStream> OpenSourceFile(const std::string& sourceName,
                                           const SourceOptions& options, std::error_code& error) {
  return OpenSourceFile(FileAt(sourceName), options, error);
}

}  // namespace vantrel
