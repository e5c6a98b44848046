#include "decoder.h"

#include <cstring>

#include "bit_io.h"
#include "model.h"

namespace vantrel::detail {

namespace {

constexpr unsigned RingMask = WindowSize - 1;

// Hands one restored byte to the output and to the window.
inline void Emit(TCoder& c, uint8_t b, unsigned& write) {
  StoreBytes(c, &b, 1);
  c.Window[write] = b;
  write = (write + 1) & RingMask;
}

}  // namespace

TDecodeReport DecodeRun(TCoder& c, uint32_t unpackedSize) {
  InitTables(c);
  InitModel(c);

  std::memset(c.Window, FillByte, InitialFill);
  unsigned write = InitialFill;
  // 64-bit, so that a size near 2^32 ends where it should.
  uint64_t produced = 0;
  const uint64_t size = unpackedSize;

  while (produced < size && !c.Abort) {
    const uint16_t s = DecodeSymbol(c);
    if (s < 256) {
      Emit(c, static_cast<uint8_t>(s), write);
      ++produced;
      continue;
    }
    const uint16_t d = DecodeDistance(c);
    unsigned from = (write - d - 1u) & RingMask;
    // Byte by byte: a copy may read what it has just written (d < length - 1).
    uint64_t length = s - 253u;
    if (length > size - produced) length = size - produced;
    for (uint64_t k = 0; k < length; ++k) {
      Emit(c, c.Window[from], write);
      from = (from + 1) & RingMask;
    }
    produced += length;
  }

  StoreBytes(c, nullptr, 0);

  TDecodeReport report;
  report.ReadPastEnd = ReadPastEnd(c);
  // Bits handed out so far: everything fetched or padded, less what the
  // accumulator still holds.
  const uint64_t consumedBits = (c.InFetched + c.InPadded) * 8 - c.BitInCount;
  report.StreamBytes = (consumedBits + 7) / 8;
  FreeTables(c);
  return report;
}

}  // namespace vantrel::detail
