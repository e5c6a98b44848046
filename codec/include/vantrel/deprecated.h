// The names of the calls before 1.0, kept for one minor version as forwards
// to the new ones: Pack*/Unpack* for whole packed files, Encode*/Decode* for
// the bare bit stream, *File for calls by name. Included by vantrel/vantrel.h.
#pragma once

namespace vantrel {

[[deprecated("use EncodeStream")]] [[nodiscard]] inline Result CompressStream(
    ReadStream& source, WriteStream& dest, const Options& options = {}) {
  return EncodeStream(source, dest, options);
}
[[deprecated("use DecodeStream")]] [[nodiscard]] inline Result DecompressStream(
    ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
    const Options& options = {}) {
  return DecodeStream(source, dest, unpackedSize, options);
}
[[deprecated("use PackFile")]] [[nodiscard]] inline Result CompressFile(
    const std::string& sourceName, const std::string& destName, const Options& options = {}) {
  return PackFile(sourceName, destName, options);
}
[[deprecated("use PackFile")]] [[nodiscard]] inline Result CompressFile(
    const FileAt& source, const FileAt& dest, const Options& options = {}) {
  return PackFile(source, dest, options);
}
[[deprecated("use UnpackFile")]] [[nodiscard]] inline Result DecompressFile(
    const std::string& sourceName, const std::string& destName, const Options& options = {}) {
  return UnpackFile(sourceName, destName, options);
}
[[deprecated("use UnpackFile")]] [[nodiscard]] inline Result DecompressFile(
    const FileAt& source, const FileAt& dest, const Options& options = {}) {
  return UnpackFile(source, dest, options);
}
[[deprecated("use PackToFile")]] [[nodiscard]] inline Result CompressStreamToFile(
    ReadStream& source, const std::string& destName, const Options& options = {}) {
  return PackToFile(source, destName, options);
}
[[deprecated("use PackToFile")]] [[nodiscard]] inline Result CompressStreamToFile(
    ReadStream& source, const FileAt& dest, const Options& options = {}) {
  return PackToFile(source, dest, options);
}
[[deprecated("use UnpackToFile")]] [[nodiscard]] inline Result DecompressStreamToFile(
    ReadStream& source, const std::string& destName, const Options& options = {}) {
  return UnpackToFile(source, destName, options);
}
[[deprecated("use UnpackToFile")]] [[nodiscard]] inline Result DecompressStreamToFile(
    ReadStream& source, const FileAt& dest, const Options& options = {}) {
  return UnpackToFile(source, dest, options);
}

}  // namespace vantrel
