// The file calls: the framing (framing.h) between files opened by name,
// with the file layer's care for the destination.
#include "entry_points.h"

#include "framing.h"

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
                  const Options& options, std::unique_ptr<InputFile>& input) {
  const SourceRules rules{options.followSourceLink, options.sourceIdentity};
  if (auto error = files.OpenInput(source, rules, input)) {
    return Failure(Status::SourceUnreadable, source.Label(), error);
  }
  FileInfo existing;
  if (dest && !files.Stat(*dest, existing) && existing.id == input->Info().id) {
    return Failure(Status::SameFile, dest->Label());
  }
  return {};
}

// Puts a finished output in place, with the source's metadata when asked.
Result Finish(OutputFile& output, const FileInfo* source, const std::string& destLabel,
              const Options& options, Result result) {
  if (options.copyMetadata && source) {
    output.SetMode(source->mode);
    output.SetOwner(source->uid, source->gid);
    output.SetModificationTime(source->mtimeNs);
  }
  if (auto error = output.Commit()) return Failure(Status::DestUnwritable, destLabel, error);
  return result;
}

}  // namespace

Result PackFileWith(FileSystem& files, const FileAt& source, const FileAt& dest,
                        const Options& options) {
  std::unique_ptr<InputFile> input;
  if (Result opened = OpenSource(files, source, &dest, options, input); !opened) return opened;
  return PackInto(files, *input, &input->Info(), source.Label(), dest, options);
}

Result PackInto(FileSystem& files, ReadStream& input, const FileInfo* info,
                    const std::string& sourceLabel, const FileAt& dest, const Options& options) {
  // Refused before the destination is made, as PackStream would refuse it.
  const std::optional<std::uint64_t> size = input.Size();
  if (!size)
    return Failure(Status::SourceUnreadable, sourceLabel, make_error_code(FileErrc::SizeUnknown));
  if (*size >= MaxUnpackedSize) return Failure(Status::SourceTooLarge, sourceLabel);

  std::unique_ptr<OutputFile> output;
  if (auto error = files.CreateOutput(dest, options.replaceDestination, output)) {
    return Failure(Status::DestUnwritable, dest.Label(), error);
  }
  output->SetSyncPolicy(options.sync);
  Result result = PackStream(input, *output, options);
  result.path = PathFor(result.status, sourceLabel, dest.Label());
  if (!result) return result;

  return Finish(*output, info, dest.Label(), options, std::move(result));
}

Result UnpackFileWith(FileSystem& files, const FileAt& source, const FileAt* dest,
                          const Options& options) {
  std::unique_ptr<InputFile> input;
  if (Result opened = OpenSource(files, source, dest, options, input); !opened) return opened;
  const FileInfo& info = input->Info();

  std::uint32_t size = 0;
  if (Result header = ReadHeaderOf(*input, info.size, size, options.maxSize); !header) {
    header.path = source.Label();
    return header;
  }

  std::unique_ptr<OutputFile> output;
  NullWriteStream nowhere;
  if (dest) {
    if (auto createError = files.CreateOutput(*dest, options.replaceDestination, output)) {
      return Failure(Status::DestUnwritable, dest->Label(), createError);
    }
    output->SetSyncPolicy(options.sync);
  }
  static const std::string none;
  const std::string& destLabel = dest ? dest->Label() : none;
  WriteStream& sink = output ? static_cast<WriteStream&>(*output) : nowhere;
  Result result = UnpackBody(*input, sink, size, options, HeaderSize, info.size);
  result.bytesRead += HeaderSize;
  result.path = PathFor(result.status, source.Label(), destLabel);
  if (!result) return result;

  return output ? Finish(*output, &info, destLabel, options, std::move(result)) : result;
}

Result UnpackInto(FileSystem& files, ReadStream& input, const std::string& sourceLabel,
                      const FileAt& dest, const Options& options) {
  std::unique_ptr<OutputFile> output;
  if (auto error = files.CreateOutput(dest, options.replaceDestination, output)) {
    return Failure(Status::DestUnwritable, dest.Label(), error);
  }
  output->SetSyncPolicy(options.sync);
  Result result = UnpackStream(input, *output, options);
  result.path = PathFor(result.status, sourceLabel, dest.Label());
  if (!result) return result;
  return Finish(*output, nullptr, dest.Label(), options, std::move(result));
}

}  // namespace detail

Result PackFile(const FileAt& source, const FileAt& dest, const Options& options) {
  return detail::PackFileWith(detail::NativeFileSystem(), source, dest, options);
}

Result UnpackFile(const FileAt& source, const FileAt& dest, const Options& options) {
  return detail::UnpackFileWith(detail::NativeFileSystem(), source, &dest, options);
}

Result TestFile(const FileAt& source, const Options& options) {
  return detail::UnpackFileWith(detail::NativeFileSystem(), source, nullptr, options);
}

Result PackToFile(ReadStream& source, const FileAt& dest, const Options& options) {
  return detail::PackInto(detail::NativeFileSystem(), source, nullptr, "", dest, options);
}

Result UnpackToFile(ReadStream& source, const FileAt& dest, const Options& options) {
  return detail::UnpackInto(detail::NativeFileSystem(), source, "", dest, options);
}

std::unique_ptr<ReadStream> OpenSourceFile(const FileAt& source, const Options& options,
                                           std::error_code& error) {
  std::unique_ptr<detail::InputFile> input;
  error = detail::NativeFileSystem().OpenInput(
      source, {options.followSourceLink, options.sourceIdentity}, input);
  if (error) return nullptr;
  return input;
}

// The calls by name: paths, looked up as the system looks paths up.
Result PackFile(const std::string& sourceName, const std::string& destName,
                    const Options& options) {
  return PackFile(FileAt(sourceName), FileAt(destName), options);
}

Result UnpackFile(const std::string& sourceName, const std::string& destName,
                      const Options& options) {
  return UnpackFile(FileAt(sourceName), FileAt(destName), options);
}

Result TestFile(const std::string& sourceName, const Options& options) {
  return TestFile(FileAt(sourceName), options);
}

Result PackToFile(ReadStream& source, const std::string& destName,
                            const Options& options) {
  return PackToFile(source, FileAt(destName), options);
}

Result UnpackToFile(ReadStream& source, const std::string& destName,
                              const Options& options) {
  return UnpackToFile(source, FileAt(destName), options);
}

std::unique_ptr<ReadStream> OpenSourceFile(const std::string& sourceName, const Options& options,
                                           std::error_code& error) {
  return OpenSourceFile(FileAt(sourceName), options, error);
}

bool IsTemporaryName(const std::string& name) {
  // ".", at least one character of the final name, ".", 16 hex digits, ".tmp"
  constexpr std::size_t Tail = 1 + 16 + 4;
  if (name.size() < 1 + 1 + Tail || name.front() != '.' || !name.ends_with(".tmp")) return false;
  const std::size_t dot = name.size() - Tail;
  if (name[dot] != '.') return false;
  for (std::size_t i = dot + 1; i < dot + 17; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vantrel
