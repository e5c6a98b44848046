// The file calls' names before 1.0 and the one Options struct every call
// took then, kept through 1.x, deprecated. Included by vantrel/files.h.
#pragma once

#include <type_traits>

namespace vantrel {

namespace detail {
// True only for an exact match with a listed type, so a class derived from one of them gives
// false. This list decides what the conversion in Options may produce: a new call's options type
// has to be added here, or old callers' Options will not convert to it.
template <typename T>
inline constexpr bool IsCallOptions =
    std::is_same_v<T, EncodeOptions> || std::is_same_v<T, PackOptions> ||
    std::is_same_v<T, UnpackOptions> || std::is_same_v<T, PackerOptions> ||
    std::is_same_v<T, SourceOptions> || std::is_same_v<T, DestOptions> ||
    std::is_same_v<T, PackFileOptions> || std::is_same_v<T, UnpackFileOptions> ||
    std::is_same_v<T, TestFileOptions> || std::is_same_v<T, PackToFileOptions> ||
    std::is_same_v<T, UnpackToFileOptions>;
}  // namespace detail

// Every field of every call, as before 1.0. It converts to each call's own
// options type, which takes the fields that call uses; the others were
// ignored then and are dropped now.
struct [[deprecated(
    "use the call's own options type (PackOptions, UnpackFileOptions...)")]] Options {
  // These defaults travel too: the conversion copies a field even if the caller never set it, over
  // whatever default the target type has.
  ProgressCallback progress;
  bool copyMetadata = false;
  unsigned threads = 1;
  Encoder encoder = Encoder::Standard;
  bool followSourceLink = true;
  std::optional<FileIdentity> sourceIdentity;
  bool replaceDestination = true;
  SyncPolicy sync = SyncPolicy::WhereNeeded;
  // When false, PackStream ends after the bit stream; when true, it appends TrailerSize bytes.
  bool check = false;
  // The header's size has 32 bits, so this default can never be exceeded and means no limit.
  std::uint64_t maxSize = UINT64_MAX;

  // Implicit, with T deduced from the parameter an Options is passed to. The constraint keeps it
  // from offering a conversion to unrelated types.
  template <typename T>
  requires detail::IsCallOptions<T>
  operator T() const {
    T to;
    // Each test asks whether T has the field, inherited ones included, and drops the copy at
    // compile time if not. TestFileOptions, for example, gets sourceIdentity through SourceOptions
    // but has no sync. A field renamed in a call's type would therefore be lost here without a
    // compile error.
    if constexpr (requires { to.progress; }) to.progress = progress;
    if constexpr (requires { to.copyMetadata; }) to.copyMetadata = copyMetadata;
    if constexpr (requires { to.threads; }) to.threads = threads;
    if constexpr (requires { to.encoder; }) to.encoder = encoder;
    if constexpr (requires { to.followSourceLink; }) to.followSourceLink = followSourceLink;
    if constexpr (requires { to.sourceIdentity; }) to.sourceIdentity = sourceIdentity;
    if constexpr (requires { to.replaceDestination; }) to.replaceDestination = replaceDestination;
    if constexpr (requires { to.sync; }) to.sync = sync;
    if constexpr (requires { to.check; }) to.check = check;
    if constexpr (requires { to.maxSize; }) to.maxSize = maxSize;
    return to;
  }
};

[[deprecated("use PackFile")]] [[nodiscard]] inline Result CompressFile(
    const std::string& sourceName, const std::string& destName,
    const PackFileOptions& options = {}) {
  return PackFile(sourceName, destName, options);
}
// FileAt's constructor from a path is explicit, so plain strings pick the overload above.
[[deprecated("use PackFile")]] [[nodiscard]] inline Result CompressFile(
    const FileAt& source, const FileAt& dest, const PackFileOptions& options = {}) {
  return PackFile(source, dest, options);
}
[[deprecated("use UnpackFile")]] [[nodiscard]] inline Result DecompressFile(
    const std::string& sourceName, const std::string& destName,
    const UnpackFileOptions& options = {}) {
  return UnpackFile(sourceName, destName, options);
}
[[deprecated("use UnpackFile")]] [[nodiscard]] inline Result DecompressFile(
    const FileAt& source, const FileAt& dest, const UnpackFileOptions& options = {}) {
  return UnpackFile(source, dest, options);
}
// The header with the size goes out before the data, so `source` must know its Size().
[[deprecated("use PackToFile")]] [[nodiscard]] inline Result CompressStreamToFile(
    ReadStream& source, const std::string& destName, const PackToFileOptions& options = {}) {
  return PackToFile(source, destName, options);
}
[[deprecated("use PackToFile")]] [[nodiscard]] inline Result CompressStreamToFile(
    ReadStream& source, const FileAt& dest, const PackToFileOptions& options = {}) {
  return PackToFile(source, dest, options);
}
[[deprecated("use UnpackToFile")]] [[nodiscard]] inline Result DecompressStreamToFile(
    ReadStream& source, const std::string& destName, const UnpackToFileOptions& options = {}) {
  return UnpackToFile(source, destName, options);
}
// `dest` only points to its Folder, which the caller keeps open until this returns.
[[deprecated("use UnpackToFile")]] [[nodiscard]] inline Result DecompressStreamToFile(
    ReadStream& source, const FileAt& dest, const UnpackToFileOptions& options = {}) {
  return UnpackToFile(source, dest, options);
}

}  // namespace vantrel
