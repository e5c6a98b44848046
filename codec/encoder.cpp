#include "encoder.h"

#include <cstring>

#include "token_writer.h"

namespace vantrel::detail {

namespace {

inline int NextPosition(int p) {
  return (p + 1) & (WindowSize - 1);
}

}  // namespace

// What a run holds between two calls of Encode, beside the coder's fields.
struct TEncodeRun::TState {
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
  state_ = std::make_unique<TState>();
  // Prime with the 60 positions before the current one, nearest first; the
  // last insertion's match serves the first token.
  const TTrees trees(c);
  TMatch match{c.MatchLen, c.MatchPos};
  for (int p = InitialFill - 1; p >= InitialFill - MaxMatch; --p) TreeInsert(trees, p, match);
  TreeInsert(trees, state_->current, match);
  c.MatchLen = static_cast<int16_t>(match.Len);
  c.MatchPos = static_cast<int16_t>(match.Pos);
}

namespace {

// Where Encode's loop stands between two calls.
struct TLoopState {
  int fill;
  int current;
  int lookahead;
};

// Encode's loop, compiled once for every processor and once more, where the
// dispatch is built, for those with lzcnt.
VANTREL_ALWAYS_INLINE void EncodeTokens(TCoder& c, TLoopState& s, uint64_t tokens) {
  // Locals, for the reason TEncoder keeps its own: the compiler must assume
  // that stores through the window change anything on the heap. The encoder
  // itself takes its state up from the coder.
  TEncoder e(c);
  uint8_t* const window = e.Window();
  const TTrees& trees = e.Trees();
  TMatch& match = e.Match;
  int fill = s.fill;
  int current = s.current;
  int lookahead = s.lookahead;

  // Every run sends at least one token: an empty input's is a literal.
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
  } while (lookahead > 0 && --tokens != 0);
  s = {fill, current, lookahead};
  e.Sync();
}

void EncodeTokensPlain(TCoder& c, TLoopState& s, uint64_t tokens) {
  EncodeTokens(c, s, tokens);
}

#ifdef VANTREL_LZCNT_DISPATCH
VANTREL_TARGET_LZCNT void EncodeTokensLzcnt(TCoder& c, TLoopState& s, uint64_t tokens) {
  EncodeTokens(c, s, tokens);
}
#endif

}  // namespace

void TEncodeRun::Encode(uint64_t tokens) {
  if (done_ || tokens == 0) return;
  TLoopState s{state_->fill, state_->current, lookahead_};
#ifdef VANTREL_LZCNT_DISPATCH
  if (HasLzcnt()) {
    EncodeTokensLzcnt(c_, s, tokens);
  } else {
    EncodeTokensPlain(c_, s, tokens);
  }
#else
  EncodeTokensPlain(c_, s, tokens);
#endif
  state_->fill = s.fill;
  state_->current = s.current;
  lookahead_ = s.lookahead;
  done_ = s.lookahead <= 0;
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
