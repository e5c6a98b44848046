#include "coder.h"

namespace vantrel::detail {

namespace {

// Code length of the prefix of each class of the distance's upper 6 bits:
// value 0 | 1..3 | 4..11 | 12..23 | 24..47 | 48..63.
constexpr uint8_t PrefixLength(int high) {
  return high < 1 ? 3 : high < 4 ? 4 : high < 12 ? 5 : high < 24 ? 6 : high < 48 ? 7 : 8;
}

}  // namespace

std::unique_ptr<TCoder> NewCoder() {
  return std::make_unique<TCoder>();
}

void InitTables(TCoder& coder) {
  // The 64 prefix codes take consecutive values within a class and exactly
  // fill the space of 8-bit prefixes, so one running total builds all four tables.
  unsigned total = 0;
  for (int i = 0; i < 64; ++i) {
    const uint8_t length = PrefixLength(i);
    const unsigned step = 1u << (8 - length);
    coder.PosCodeLen[i] = length;
    coder.PosCode[i] = static_cast<uint8_t>(total);
    for (unsigned b = total; b < total + step; ++b) coder.PosHigh[b] = static_cast<uint8_t>(i);
    total += step;
  }
  for (int b = 0; b < 256; ++b) {
    coder.PosHighLen[b] = b < 32 ? 3 : b < 80 ? 4 : b < 144 ? 5 : b < 192 ? 6 : b < 240 ? 7 : 8;
  }

  coder.BitInBuf = 0;
  coder.BitInCount = 0;
  coder.BitOutCount = 0;
  coder.BitOutBuf = 0;
  coder.MatchPos = 0;
  coder.MatchLen = 0;
  coder.InPos = 1;
  coder.InCount = 0;
  coder.OutPos = 1;
  coder.InFetched = 0;
  coder.InPadded = 0;
  coder.Abort = false;

  coder.Work = std::make_unique<TWorkArrays>();  // value-initialised: zero-filled
  TWorkArrays& w = *coder.Work;
  coder.TreeLeft = w.TreeLeft;
  coder.TreeParent = w.TreeParent;
  coder.TreeRight = w.TreeRight;
  coder.Window = w.Window;
  coder.HuffWeight = w.HuffWeight;
  coder.HuffParent = w.HuffParent;
  coder.HuffChild = w.HuffChild;
  coder.InBuf = w.InBuf;
  coder.OutBuf = w.OutBuf;
}

void FreeTables(TCoder& coder) {
  coder.HuffChild = nullptr;
  coder.HuffParent = nullptr;
  coder.HuffWeight = nullptr;
  coder.Window = nullptr;
  coder.TreeRight = nullptr;
  coder.TreeParent = nullptr;
  coder.TreeLeft = nullptr;
  coder.OutBuf = nullptr;
  coder.InBuf = nullptr;
  coder.Work.reset();
}

}  // namespace vantrel::detail
