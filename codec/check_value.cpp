// CRC-32 by tables, eight bytes a step ("slicing by 8"): the library keeps
// no dependency, and the Windows and web builds have no zlib at hand; the
// tests compare it with zlib's.
#include "check_value.h"

#include <cstring>

namespace vantrel::detail {

namespace {

constexpr std::uint32_t Polynomial = 0xEDB88320;

struct Tables {
  std::uint32_t t[8][256];
};

constexpr Tables MakeTables() {
  Tables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
    tables.t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      const std::uint32_t previous = tables.t[k - 1][i];
      tables.t[k][i] = (previous >> 8) ^ tables.t[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr Tables CrcTables = MakeTables();
static_assert(CrcTables.t[0][1] == 0x77073096);

constexpr std::uint8_t Marker[4] = {'V', 'C', 'K', '1'};

std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void Store32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  const auto& t = CrcTables.t;
  const auto* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    const std::uint32_t low = Load32(p) ^ crc;
    const std::uint32_t high = Load32(p + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; size > 0; --size, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return ~crc;
}

Trailer MakeTrailer(std::uint32_t dataCrc, std::uint32_t unpackedSize) {
  Trailer trailer{};
  std::memcpy(trailer.data(), Marker, sizeof Marker);
  Store32(trailer.data() + 4, dataCrc);
  Store32(trailer.data() + 8, unpackedSize);
  Store32(trailer.data() + 12, Crc32(0, trailer.data(), 12));
  return trailer;
}

std::optional<TrailerFields> ParseTrailer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != TrailerSize || std::memcmp(bytes.data(), Marker, sizeof Marker) != 0 ||
      Load32(bytes.data() + 12) != Crc32(0, bytes.data(), 12)) {
    return std::nullopt;
  }
  return TrailerFields{Load32(bytes.data() + 4), Load32(bytes.data() + 8)};
}

Status JudgeTrailer(std::span<const std::uint8_t> atEnd, std::span<const std::uint8_t> last,
                    std::uint32_t unpackedSize, std::uint32_t dataCrc, std::uint64_t& trailingBytes,
                    bool& checked) {
  if (const auto fields = ParseTrailer(atEnd)) {
    trailingBytes -= TrailerSize;
    if (fields->unpackedSize != unpackedSize || fields->dataCrc != dataCrc)
      return Status::CheckMismatch;
    checked = true;
    return Status::Ok;
  }
  // The input ends in a check value, but the stream did not end right before
  // it: damage changed where the stream ends, in the stream or in the header
  // (whose size then differs from the one stored), so its size is no sign.
  return ParseTrailer(last) ? Status::CheckMismatch : Status::Ok;
}

}  // namespace vantrel::detail
