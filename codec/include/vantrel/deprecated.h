// The names of the calls before 1.0, kept through 1.x, deprecated, as forwards
// to the new ones: Pack*/Unpack* for whole packed files, Encode*/Decode* for
// the bare bit stream. Included by vantrel/vantrel.h; the former file calls
// and the former all-in-one Options are in vantrel/deprecated_files.h, with
// vantrel/files.h.
#pragma once

namespace vantrel {

[[deprecated("use EncodeStream")]] [[nodiscard]] inline Result CompressStream(
    ReadStream& source, WriteStream& dest, const EncodeOptions& options = {}) {
  return EncodeStream(source, dest, options);
}
[[deprecated("use DecodeStream")]] [[nodiscard]] inline Result DecompressStream(
    ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
    const UnpackOptions& options = {}) {
  return DecodeStream(source, dest, unpackedSize, options);
}

}  // namespace vantrel
