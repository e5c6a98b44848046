#include "encoder.h"

#include <cstring>

#include "token_writer.h"

namespace vantrel::detail {

namespace {

inline int NextPosition(int p) {
  return (p + 1) & (WindowSize - 1);
}

}  // namespace

// What a run holds between two calls of Encode.
struct TEncodeRun::TState {
  explicit TState(TCoder& c) : e(c) {}
  TEncoder e;
  int fill = 0;
  int current = InitialFill;
};

TEncodeRun::TEncodeRun(TCoder& c) : c_(c) {
  InitTables(c);
  InitModel(c);
  TreeInit(c);
}

TEncodeRun::~TEncodeRun() {
  if (c_.Work) FreeTables(c_);
}

void TEncodeRun::Start() {
  TCoder& c = c_;
  // Positions 0..4035 stand for history of spaces before the input.
  std::memset(c.Window, FillByte, InitialFill);
  while (lookahead_ < MaxMatch) {
    const TFetched f = FetchByte(c);
    if (f.Count == 0) break;
    c.Window[InitialFill + lookahead_] = f.Byte;
    ++lookahead_;
  }
  state_ = std::make_unique<TState>(c);
  TEncoder& e = state_->e;
  // Prime with the 60 positions before the current one, nearest first; the
  // last insertion's match serves the first token.
  for (int p = InitialFill - 1; p >= InitialFill - MaxMatch; --p) TreeInsert(e.Trees(), p, e.Match);
  TreeInsert(e.Trees(), state_->current, e.Match);
  e.Sync();
}

void TEncodeRun::Encode(uint64_t tokens) {
  TEncoder& e = state_->e;
  uint8_t* const window = e.Window();
  const TTrees& trees = e.Trees();
  TMatch& match = e.Match;
  int& fill = state_->fill;
  int& current = state_->current;
  int lookahead = lookahead_;
  e.Load();

  // Every run sends at least one token: an empty input's is a literal.
  while (!done_ && tokens-- > 0) {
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
    done_ = lookahead <= 0;
  }
  lookahead_ = lookahead;
  e.Sync();
}

void TEncodeRun::Finish() {
  FlushBits(c_);
  StoreBytes(c_, nullptr, 0);
  FreeTables(c_);
}

void EncodeRun(TCoder& c) {
  TEncodeRun run(c);
  run.Start();
  run.Encode(UINT64_MAX);
  run.Finish();
}

}  // namespace vantrel::detail
