#include "encoder.h"

#include <cstring>

#include "bit_io.h"
#include "match_finder.h"
#include "model.h"

namespace vantrel::detail {

namespace {

inline int16_t NextPosition(int16_t p) {
  return static_cast<int16_t>((p + 1) & (WindowSize - 1));
}

}  // namespace

void EncodeRun(TCoder& c) {
  InitTables(c);
  InitModel(c);
  TreeInit(c);

  // Positions 0..4035 stand for history of spaces before the input.
  std::memset(c.Window, FillByte, InitialFill);
  int16_t fill = 0;
  int16_t current = InitialFill;

  int16_t lookahead = 0;
  while (lookahead < MaxMatch) {
    const TFetched f = FetchByte(c);
    if (f.Count == 0) break;
    c.Window[InitialFill + lookahead] = f.Byte;
    ++lookahead;
  }

  // Prime with the 60 positions before the current one, nearest first; the
  // last insertion's match serves the first token.
  for (int p = InitialFill - 1; p >= InitialFill - MaxMatch; --p) {
    TreeInsert(c, static_cast<int16_t>(p));
  }
  TreeInsert(c, current);

  do {
    if (c.MatchLen > lookahead) c.MatchLen = lookahead;
    if (c.MatchLen <= MatchThreshold) {
      c.MatchLen = 1;
      EncodeSymbol(c, c.Window[current]);
    } else {
      EncodeSymbol(c, static_cast<uint16_t>(c.MatchLen + 253));
      EncodeDistance(c, static_cast<uint16_t>(c.MatchPos));
    }
    const int16_t tokenLength = c.MatchLen;
    int16_t i = 0;
    // Read loop: each new byte overwrites the oldest window position.
    while (i < tokenLength) {
      const TFetched f = FetchByte(c);
      if (f.Count == 0) break;
      TreeDelete(c, fill);
      c.Window[fill] = f.Byte;
      if (fill < MaxMatch - 1) c.Window[fill + WindowSize] = f.Byte;
      fill = NextPosition(fill);
      current = NextPosition(current);
      TreeInsert(c, current);
      ++i;
    }
    // Tail loop: the input has ended; the look-ahead drains.
    while (i < tokenLength) {
      ++i;
      TreeDelete(c, fill);
      fill = NextPosition(fill);
      current = NextPosition(current);
      --lookahead;
      if (lookahead != 0) TreeInsert(c, current);
    }
  } while (lookahead > 0);

  FlushBits(c);
  StoreBytes(c, nullptr, 0);
  FreeTables(c);
}

}  // namespace vantrel::detail
