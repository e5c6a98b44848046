// The packed file's framing: the header, the bit stream through the stream
// run, and the check value and trailing bytes after it.
#include "framing.h"

#include <algorithm>
#include <memory>
#include <new>

#include "check_value.h"
#include "random_access.h"
#include "stream_run.h"

namespace vantrel {

namespace detail {
namespace {

// A source whose every byte also goes to the trailer collector.
class CollectingReader final : public ReadStream {
 public:
  CollectingReader(ReadStream& inner, TrailerCollector& collector)
      : inner_(inner), collector_(collector) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const std::size_t n = inner_.Read(buffer, count, error);
    collector_.Feed(static_cast<const std::uint8_t*>(buffer), std::min(n, count));
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return inner_.Size(); }

 private:
  ReadStream& inner_;
  TrailerCollector& collector_;
};

// Feeds `collector` the bytes of `file` from where it stands up to `end`
// (offsets from the stream's first byte, at `start` in the file); fewer
// where the file ends.
void FeedFrom(RandomAccess& file, std::uint64_t start, std::uint64_t end,
              TrailerCollector& collector, std::error_code& error) {
  std::uint8_t buffer[TrailerSize];
  while (collector.Offset() < end && !error) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - collector.Offset(), sizeof buffer));
    const std::size_t n = file.ReadAt(start + collector.Offset(), buffer, want, error);
    if (n == 0) break;
    collector.Feed(buffer, std::min(n, want));
  }
}

}  // namespace

Result UnpackBody(ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
                  const UnpackOptions& options, std::uint64_t done, std::uint64_t total) {
  Result result;
  auto* const file = dynamic_cast<RandomAccess*>(&source);
  const std::uint64_t start = file ? file->Position() : 0;
  std::unique_ptr<TrailerCollector> collector;
  try {
    collector = std::make_unique<TrailerCollector>();
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    return result;
  }
  CollectingReader reader(source, *collector);
  CrcWriter checked(dest);
  SourceChannel in(reader, options.progress, done, total);
  DestChannel out(checked, true);
  std::uint64_t streamBytes = 0;
  result = DecodeOver(in, out, unpackedSize, streamBytes);
  if (!result.ok()) return result;
  collector->StreamEnds(streamBytes);

  std::error_code error;
  if (file && file->Length() >= file->Position()) {
    // Counted from the length, whatever it is: only the bytes that can be a
    // check value are read, right after the stream and at the very end.
    const std::uint64_t length = std::max(file->Length() - start, collector->Offset());
    const std::uint64_t skipped = length - collector->Offset();
    FeedFrom(*file, start, std::min(length, collector->CheckValueEnd()), *collector, error);
    if (!error && length - collector->Offset() > TrailerSize)
      collector->Skip(length - TrailerSize - collector->Offset());
    if (!error) FeedFrom(*file, start, length, *collector, error);
    if (collector->Offset() < length) collector->Skip(length - collector->Offset());
    if (!error && skipped > 0 && in.Report(skipped)) {
      result.status = Status::Canceled;
      return result;
    }
  } else {
    // A stream is read to its end, with progress and cancel as the coding
    // has them: one that never ends is stopped by them alone.
    std::uint8_t sink[IoBufferSize];
    while (!in.ended) {
      const std::size_t n = reader.Read(sink, sizeof sink, error);
      if (n == 0) break;
      if (in.Report(n)) {
        result.status = Status::Canceled;
        return result;
      }
    }
  }
  if (error) {
    result.error = error;
    result.status = Status::SourceUnreadable;
    return result;
  }
  collector->Judge(unpackedSize, checked.Crc(), result);
  return result;
}

Result ReadHeaderOf(ReadStream& source, std::optional<std::uint64_t> length,
                    std::uint32_t& unpackedSize, std::uint64_t limit) {
  Result result;
  std::uint8_t header[HeaderSize];
  const std::size_t got = ReadFully(source, header, sizeof header, result.error);
  result.bytesRead = got;
  if (result.error) {
    result.status = Status::SourceUnreadable;
  } else if (got < sizeof header) {
    result.status = Status::NotPacked;
  } else {
    unpackedSize = *ReadPackedSize(header);
    if (length && !HeaderFits(unpackedSize, *length)) {
      result.status = Status::NotPacked;
    } else if (unpackedSize > limit) {
      result.status = Status::SizeLimitExceeded;
    }
  }
  return result;
}

}  // namespace detail

void WriteHeader(std::uint32_t unpackedSize, std::uint8_t out[HeaderSize]) {
  for (std::size_t i = 0; i < HeaderSize; ++i)
    out[i] = static_cast<std::uint8_t>(unpackedSize >> (8 * i));
}

std::optional<std::uint32_t> ReadPackedSize(std::span<const std::uint8_t> packed) {
  if (packed.size() < HeaderSize) return std::nullopt;
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < HeaderSize; ++i) size |= std::uint32_t{packed[i]} << (8 * i);
  return size;
}

Result PackStream(ReadStream& source, WriteStream& dest, const PackOptions& options) {
  using namespace detail;
  Result result;
  const std::optional<std::uint64_t> size = source.Size();
  if (!size) {
    result.status = Status::SourceUnreadable;
    result.error = make_error_code(FileError::SizeUnknown);
    return result;
  }
  if (*size >= MaxUnpackedSize) {
    result.status = Status::SourceTooLarge;
    return result;
  }
  std::uint8_t header[HeaderSize];
  WriteHeader(static_cast<std::uint32_t>(*size), header);
  dest.Write(header, sizeof header, result.error);
  if (result.error) {
    result.status = Status::DestUnwritable;
    return result;
  }
  SizedReader sized(source, *size);
  if (!options.check) {
    result = EncodeStream(sized, dest, options);
    result.bytesWritten += HeaderSize;
    return result;
  }
  CrcReader crc(sized);
  result = EncodeStream(crc, dest, options);
  result.bytesWritten += HeaderSize;
  if (!result) return result;
  const Trailer trailer = MakeTrailer(crc.Crc(), static_cast<std::uint32_t>(*size));
  dest.Write(trailer.data(), trailer.size(), result.error);
  if (result.error) {
    result.status = Status::DestUnwritable;
    return result;
  }
  result.bytesWritten += TrailerSize;
  return result;
}

Result ReadHeader(ReadStream& source, std::uint32_t& unpackedSize) {
  return detail::ReadHeaderOf(source, source.Size(), unpackedSize);
}

Result UnpackStream(ReadStream& source, WriteStream& dest, const UnpackOptions& options) {
  const std::optional<std::uint64_t> length = source.Size();
  std::uint32_t size = 0;
  if (Result header = detail::ReadHeaderOf(source, length, size, options.maxSize); !header)
    return header;
  Result result = detail::UnpackBody(source, dest, size, options, HeaderSize, length.value_or(0));
  result.bytesRead += HeaderSize;
  return result;
}

// The bare stream, but with what follows it counted and a check value
// verified as for a whole packed file: framing's work, so it lives here.
Result DecodeStream(ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
                    const UnpackOptions& options) {
  if (unpackedSize > options.maxSize) {
    Result result;
    result.status = Status::SizeLimitExceeded;
    return result;
  }
  return detail::UnpackBody(source, dest, unpackedSize, options, 0, source.Size().value_or(0));
}

}  // namespace vantrel
