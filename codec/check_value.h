// The optional check value: a 16-byte trailer after the bit stream,
//   "VCK1", CRC-32 of the unpacked data, unpacked size, CRC-32 of those 12
// bytes (numbers 32-bit little-endian). A decoder that follows the format
// stops at the unpacked size and never reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vantrel/vantrel.h"

namespace vantrel::detail {

inline constexpr std::size_t TrailerSize = 16;
using Trailer = std::array<std::uint8_t, TrailerSize>;

// CRC-32 as zlib, PNG and gzip compute it (reflected polynomial 0xEDB88320):
// `crc` is the value of the bytes so far, 0 for none.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
// The same by tables alone, what Crc32 falls back on where the processor
// cannot fold; apart so that the tests reach it on every machine.
std::uint32_t Crc32ByTables(std::uint32_t crc, const void* data, std::size_t size);

Trailer MakeTrailer(std::uint32_t dataCrc, std::uint32_t unpackedSize);

struct TrailerFields {
  std::uint32_t dataCrc = 0;
  std::uint32_t unpackedSize = 0;
};
// The fields of 16 bytes that form a trailer (the marker and their own CRC
// right); nullopt for anything else.
std::optional<TrailerFields> ParseTrailer(std::span<const std::uint8_t> bytes);

// What the bytes after a stream of `unpackedSize` bytes with CRC `dataCrc`
// say: `atEnd`, the (up to 16) bytes right after the stream; `last`, the last
// 16 bytes of the input from the stream's first byte on, when it has them. A
// trailer right after the stream is verified (and is no trailing data); a
// well-formed one only at the very end means that damage moved the stream's
// end, whatever size it holds. Returns Ok or CheckMismatch, and adjusts
// `trailingBytes` and `checked`.
Status JudgeTrailer(std::span<const std::uint8_t> atEnd, std::span<const std::uint8_t> last,
                    std::uint32_t unpackedSize, std::uint32_t dataCrc, std::uint64_t& trailingBytes,
                    bool& checked);

// What follows a bit stream, gathered for JudgeTrailer: the one collector of
// every unpacking path (the stream calls and Unpacker). It is fed the input
// from the stream's first byte on, in order, with gaps where a caller counts
// bytes from a length instead of reading them (Skip). The decoder reads ahead
// of the stream's end, and learns where that end is only afterwards: the
// last Keep bytes fed are kept, enough for every byte delivered to the coder
// and not yet used.
class TrailerCollector {
 public:
  // Two of the coder's 4096-byte input blocks, and more than the 120 bytes an
  // incremental run keeps back.
  static constexpr std::size_t Keep = 8192;

  // The next `count` bytes of the input.
  void Feed(const std::uint8_t* bytes, std::size_t count);
  // The next `count` bytes exist but are not seen.
  void Skip(std::uint64_t count);
  // Bytes fed or skipped so far.
  std::uint64_t Offset() const { return offset_; }
  // The stream took its first `streamBytes` bytes; what comes after is
  // trailing data or a check value.
  void StreamEnds(std::uint64_t streamBytes);
  // Where a check value right after the stream would end.
  std::uint64_t CheckValueEnd() const { return streamEnd_ + TrailerSize; }
  // The verdict once the input is all fed or skipped: Ok or CheckMismatch in
  // `result.status`, and its trailingBytes and checked.
  void Judge(std::uint32_t unpackedSize, std::uint32_t dataCrc, Result& result) const;

 private:
  // Copies the bytes from `from` on into `out`, when they are still kept.
  bool Copy(std::uint64_t from, std::uint8_t* out, std::size_t count) const;

  std::array<std::uint8_t, Keep> kept_{};  // byte k of the input at k % Keep
  std::uint64_t offset_ = 0;
  std::uint64_t keptFrom_ = 0;  // the first byte still kept, since the last gap
  std::uint64_t streamEnd_ = 0;
  bool ended_ = false;  // StreamEnds was called
  Trailer atEnd_{};     // the first bytes after the stream
  std::size_t atEndLength_ = 0;
};

// A stream wrapper that computes the CRC-32 of what passes through.
class CrcReader final : public ReadStream {
 public:
  explicit CrcReader(ReadStream& inner) : inner_(inner) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const std::size_t n = inner_.Read(buffer, count, error);
    crc_ = Crc32(crc_, buffer, n);
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return inner_.Size(); }
  std::uint32_t Crc() const { return crc_; }

 private:
  ReadStream& inner_;
  std::uint32_t crc_ = 0;
};

class CrcWriter final : public WriteStream {
 public:
  explicit CrcWriter(WriteStream& inner) : inner_(inner) {}
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    inner_.Write(buffer, count, error);
    if (!error) crc_ = Crc32(crc_, buffer, count);
  }
  std::uint32_t Crc() const { return crc_; }

 private:
  WriteStream& inner_;
  std::uint32_t crc_ = 0;
};

}  // namespace vantrel::detail
