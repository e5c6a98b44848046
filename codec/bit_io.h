// Buffered byte and bit I/O of a run.
//
// Input is asked of OnRead in blocks of IoBufferSize bytes and handed out one
// byte at a time (FetchByte); output collects in a 4096-byte buffer that goes
// to OnWrite when a byte no longer fits and once more at the end (StoreBytes).
// The bit reader and writer move fields through 16-bit accumulators, most
// significant bit first. The runs' fast paths keep this state in locals and
// fall back to these routines near buffer edges, where the callbacks are called.
#pragma once

#include <cassert>
#include <cstring>

#include "coder.h"

namespace vantrel::detail {

struct TFetched {
  uint8_t Byte;
  uint16_t Count;  // 1: a byte was taken; 0: OnRead had nothing
};

// There is no end-of-input state: every call made while the buffer is used up
// asks OnRead again, and only a result of 0 makes the call deliver nothing.
inline TFetched FetchByte(TCoder& c) {
  if (static_cast<int32_t>(c.InPos) > c.InCount) {
    c.InCount = c.OnRead(c.InBuf, IoBufferSize);
    if (c.InCount <= 0) {
      // A negative result is a broken callback; treat it as "nothing left".
      c.InCount = 0;
      return {0, 0};
    }
    c.InPos = 1;
  }
  const uint8_t byte = c.InBuf[c.InPos - 1];
  ++c.InPos;
  ++c.InFetched;
  return {byte, 1};
}

// Count 0 is the final flush: everything buffered goes to OnWrite, even 0 bytes.
// Otherwise the bytes are appended; a full buffer is handed over only when the
// next byte arrives, so OnWrite sees blocks of exactly 4096 during the run.
inline void StoreBytes(TCoder& c, const uint8_t* source, uint16_t count) {
  if (count == 0) {
    c.OnWrite(c.OutBuf, c.OutPos - 1);
    return;
  }
  assert(count <= IoBufferSize);
  if (c.OutPos > IoBufferSize || c.OutPos + count > IoBufferSize + 1) {
    c.OnWrite(c.OutBuf, c.OutPos - 1);
    c.OutPos = 1;
  }
  std::memcpy(c.OutBuf + c.OutPos - 1, source, count);
  c.OutPos = static_cast<uint16_t>(c.OutPos + count);
}

// Tops the input accumulator up to 9..16 valid bits. Past the end of the input
// each missing byte reads as 0x00; InPadded counts them for the overrun report.
inline void FillBitIn(TCoder& c) {
  while (c.BitInCount <= 8) {
    const TFetched f = FetchByte(c);
    const uint8_t v = f.Count == 1 ? f.Byte : 0;
    if (f.Count != 1) ++c.InPadded;
    c.BitInBuf = static_cast<uint16_t>(c.BitInBuf | (v << (8 - c.BitInCount)));
    c.BitInCount = static_cast<uint8_t>(c.BitInCount + 8);
  }
}

inline unsigned ReadBit(TCoder& c) {
  FillBitIn(c);
  const unsigned bit = c.BitInBuf >> 15;
  c.BitInBuf = static_cast<uint16_t>(c.BitInBuf << 1);
  --c.BitInCount;
  return bit;
}

inline unsigned ReadEightBits(TCoder& c) {
  FillBitIn(c);
  const unsigned bits = c.BitInBuf >> 8;
  c.BitInBuf = static_cast<uint16_t>(c.BitInBuf << 8);
  c.BitInCount = static_cast<uint8_t>(c.BitInCount - 8);
  return bits;
}

// Appends the n (1..16) leading bits of w; the bits of w below the field are 0.
inline void WriteBits(TCoder& c, uint8_t n, uint16_t w) {
  assert(n >= 1 && n <= 16);
  assert(n == 16 || (w & ((1u << (16 - n)) - 1)) == 0);
  c.BitOutBuf = static_cast<uint16_t>(c.BitOutBuf | (w >> c.BitOutCount));
  c.BitOutCount = static_cast<uint8_t>(c.BitOutCount + n);
  if (c.BitOutCount < 8) return;
  const uint8_t high = static_cast<uint8_t>(c.BitOutBuf >> 8);
  StoreBytes(c, &high, 1);
  c.BitOutCount = static_cast<uint8_t>(c.BitOutCount - 8);
  if (c.BitOutCount < 8) {
    c.BitOutBuf = static_cast<uint16_t>(c.BitOutBuf << 8);
    return;
  }
  // A second byte completed: the field's last BitOutCount bits fell off the
  // low end above and are recovered from w. A shift by 16 leaves 0.
  const uint8_t low = static_cast<uint8_t>(c.BitOutBuf);
  StoreBytes(c, &low, 1);
  c.BitOutCount = static_cast<uint8_t>(c.BitOutCount - 8);
  const unsigned shift = n - c.BitOutCount;
  c.BitOutBuf = static_cast<uint16_t>(shift >= 16 ? 0u : unsigned{w} << shift);
}

inline void FlushBits(TCoder& c) {
  if (c.BitOutCount != 0) {
    const uint8_t high = static_cast<uint8_t>(c.BitOutBuf >> 8);
    StoreBytes(c, &high, 1);
  }
}

// Whether the bit reader has handed out bits that the input never delivered.
// The accumulator may hold padding it has not handed out; that is no overrun.
inline bool ReadPastEnd(const TCoder& c) {
  return c.InPadded * 8 > c.BitInCount;
}

}  // namespace vantrel::detail
