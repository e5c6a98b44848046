#include "encoder.h"

#include <cstring>

#include "token_writer.h"

namespace vantrel::detail {

namespace {

inline int NextPosition(int p) {
  return (p + 1) & (WindowSize - 1);
}

}  // namespace

void EncodeRun(TCoder& c) {
  InitTables(c);
  InitModel(c);
  TreeInit(c);

  // Positions 0..4035 stand for history of spaces before the input.
  std::memset(c.Window, FillByte, InitialFill);
  int fill = 0;
  int current = InitialFill;

  int lookahead = 0;
  while (lookahead < MaxMatch) {
    const TFetched f = FetchByte(c);
    if (f.Count == 0) break;
    c.Window[InitialFill + lookahead] = f.Byte;
    ++lookahead;
  }

  TEncoder e(c);
  uint8_t* const window = e.Window();
  const TTrees& trees = e.Trees();
  TMatch& match = e.Match;

  // Prime with the 60 positions before the current one, nearest first; the
  // last insertion's match serves the first token.
  for (int p = InitialFill - 1; p >= InitialFill - MaxMatch; --p) TreeInsert(trees, p, match);
  TreeInsert(trees, current, match);

  do {
    if (match.Len > lookahead) match.Len = lookahead;
    if (match.Len <= MatchThreshold) {
      match.Len = 1;
      e.SendToken(window[current], 0);
    } else {
      e.SendToken(static_cast<uint16_t>(match.Len + 253), match.Pos);
    }
    const int tokenLength = match.Len;
    int i = 0;
    // Read loop: each new byte overwrites the oldest window position.
    while (i < tokenLength) {
      uint8_t byte;
      if (!e.Fetch(byte)) break;
      TreeDelete(trees, fill);
      window[fill] = byte;
      if (fill < MaxMatch - 1) window[fill + WindowSize] = byte;
      fill = NextPosition(fill);
      current = NextPosition(current);
      TreeInsert(trees, current, match);
      ++i;
    }
    // Tail loop: the input has ended; the look-ahead drains.
    while (i < tokenLength) {
      ++i;
      TreeDelete(trees, fill);
      fill = NextPosition(fill);
      current = NextPosition(current);
      --lookahead;
      if (lookahead != 0) TreeInsert(trees, current, match);
    }
  } while (lookahead > 0);

  e.Sync();
  FlushBits(c);
  StoreBytes(c, nullptr, 0);
  FreeTables(c);
}

}  // namespace vantrel::detail
