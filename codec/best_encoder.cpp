// The best encoder's parse.
//
// The input goes in blocks. For each, the finder lists every match of every
// position (best_match_finder.h); a shortest path over the block, each token
// priced in whole bits, picks the tokens; the tokens go through EncodeSymbol
// and EncodeDistance, the same routines as the standard encoder's, which also
// update the model. A symbol is priced at its code length, its depth in the
// adaptive tree; a distance at its code's exact length. The first pass prices
// from the model as the block finds it; the next pass from that model with the
// first pass's tokens replayed on it, which is nearer to what the block's
// tokens will really cost. The path runs Overhang positions past the block
// and only the tokens that start inside the block are kept, so that the
// block's last tokens are chosen with what follows in view.
//
// Measured on the sample files (2.7 % smaller than the standard encoder in
// all, 7 % on text): blocks of 2 to 16 KiB within 0.05 % of each other, and
// smaller first blocks 0.04 % worse; a third pass, fractional prices from the
// leaf weights, choosing per block the pass that codes smallest, longer
// look-ahead, or 128 nodes per position in the finder, each 0.01 % at most.
// Everything is integer arithmetic on the input alone, so a file packs to the
// same bytes on every system.
#include "best_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "best_match_finder.h"
#include "bit_io.h"
#include "model.h"

namespace vantrel::detail {

namespace {

constexpr int BlockSize = 16384;
constexpr int Overhang = MaxMatch;
constexpr int Span = BlockSize + Overhang;  // positions one parse covers, at most
constexpr int History = MaxSafeDistance + 1;
// Match lists of the positions found ahead: 4 entries per position of a
// block. Text and the other sample files need 3 to 4, random two-letter data
// 5; a block whose lists do not fit ends early, which costs nothing measurable.
constexpr int PoolSize = 64 * 1024;
constexpr int BufferSize = 32 * 1024;  // history, the block and its look-ahead
constexpr int Passes = 2;
// The line position of the history's first byte: high enough that the
// finder's link value 0 is out of reach of every position entered.
constexpr uint64_t FirstPosition = WindowSize;
constexpr uint32_t Unreached = UINT32_MAX;

static_assert(BufferSize >= History + Span + 2 * MaxMatch);
// A block always keeps tokens: the pool holds more than the look-ahead's lists.
static_assert(PoolSize >= 4 * (Overhang + 1) * TBestFinder::MaxCandidates);

// A token: a literal (Symbol < 256) or a match (Symbol = length + 253).
struct TToken {
  uint16_t Symbol;
  uint16_t Distance;
};

inline int TokenLength(TToken t) {
  return t.Symbol < 256 ? 1 : t.Symbol - 253;
}

// A token as one number, which the parse can keep without a branch.
inline uint32_t StepOf(unsigned symbol, unsigned distance) {
  return symbol | distance << 16;
}
inline TToken TokenOf(uint32_t step) {
  return {static_cast<uint16_t>(step), static_cast<uint16_t>(step >> 16)};
}

struct TBestWork {
  TBestFinder Finder;
  uint8_t Data[BufferSize];
  TCandidate Pool[PoolSize];
  uint8_t Count[Span];      // list length of each position from the block start
  uint32_t Cost[Span + 1];  // bits to reach each position of the block
  uint32_t Step[Span + 1];  // the token that reaches it so, as StepOf packs it
  TToken Tokens[Span];      // the parse
  uint32_t SymbolBits[SymbolCount];
  uint8_t DistanceBits[MaxSafeDistance + 1];
  // The model as a block finds it, while a pass replays tokens on it.
  uint16_t Weight[NodeCount + 1];
  int16_t Parent[NodeCount + SymbolCount];
  int16_t Child[NodeCount];
};

static_assert(sizeof(TBestWork) + sizeof(TWorkArrays) < 1024 * 1024);  // about 740 KiB

class TBestEncoder {
 public:
  TBestEncoder(TCoder& c, TBestWork& w) : c_(c), w_(w) {}

  void Run() {
    std::memset(w_.Data, FillByte, History);
    base_ = FirstPosition;
    avail_ = FirstPosition + History;
    const uint64_t start = avail_;
    Ensure(start + MaxMatch);
    if (avail_ == start) {
      // As the standard encoder: an empty input's stream holds one literal,
      // the byte at the current position, which no input has set.
      EncodeSymbol(c_, 0);
      return;
    }
    for (int h = 0; h <= MaxSafeDistance; ++h) {
      w_.DistanceBits[h] = static_cast<uint8_t>(c_.PosCodeLen[h >> 6] + 6);
    }
    w_.Finder.Reset();
    // The history's last keys: spaces, then the input's first bytes. Keys
    // further back are all spaces, the same as the 60th, which is nearer.
    TCandidate unused[TBestFinder::MaxCandidates];
    for (uint64_t p = start - MaxMatch; p < start; ++p) {
      w_.Finder.Insert(At(p), p, static_cast<int>(std::min<uint64_t>(MaxMatch, avail_ - p)),
                       unused);
    }
    blockStart_ = next_ = start;
    for (;;) {
      FindAhead();
      const int span = static_cast<int>(next_ - blockStart_);
      const bool last = ended_ && next_ == avail_;
      const int keep = last ? span : span - Overhang;
      int count = 0;
      for (int pass = 0; pass < Passes; ++pass) {
        Price(count);
        count = Parse(span, keep);
      }
      uint64_t end = blockStart_;
      for (int k = 0; k < count; ++k) {
        const TToken t = w_.Tokens[k];
        EncodeSymbol(c_, t.Symbol);
        if (t.Symbol >= 256) EncodeDistance(c_, t.Distance);
        end += static_cast<uint64_t>(TokenLength(t));
      }
      if (last) break;
      Advance(end);
    }
  }

 private:
  const uint8_t* At(uint64_t p) const { return w_.Data + (p - base_); }

  // Reads until the input reaches position `end` or has ended. A full
  // buffer first drops what neither the parse nor the finder needs.
  void Ensure(uint64_t end) {
    while (avail_ < end && !ended_) {
      if (avail_ - base_ == BufferSize) {
        const uint64_t keep = std::min(blockStart_, next_ - History);
        const size_t drop = static_cast<size_t>(keep - base_);
        assert(drop > 0);
        std::memmove(w_.Data, w_.Data + drop, BufferSize - drop);
        base_ = keep;
      }
      const TFetched f = FetchByte(c_);
      if (f.Count == 0) {
        ended_ = true;
        break;
      }
      w_.Data[avail_ - base_] = f.Byte;
      ++avail_;
    }
  }

  // Lists the matches of the positions from next_ up to a block's span past
  // the block start, or the input's end, or while the pool has room.
  void FindAhead() {
    const uint64_t target = blockStart_ + Span;
    while (next_ < target && used_ + TBestFinder::MaxCandidates <= PoolSize) {
      Ensure(next_ + MaxMatch);
      if (next_ == avail_) break;
      const int limit = static_cast<int>(std::min<uint64_t>(MaxMatch, avail_ - next_));
      const int n = w_.Finder.Insert(At(next_), next_, limit, w_.Pool + used_);
      w_.Count[next_ - blockStart_] = static_cast<uint8_t>(n);
      used_ += n;
      ++next_;
    }
  }

  // Symbol prices: code lengths in the model after the first `replay` tokens
  // of the last parse, which the model itself does not keep.
  void Price(int replay) {
    if (replay > 0) {
      std::memcpy(w_.Weight, c_.HuffWeight, sizeof w_.Weight);
      std::memcpy(w_.Parent, c_.HuffParent, sizeof w_.Parent);
      std::memcpy(w_.Child, c_.HuffChild, sizeof w_.Child);
      for (int k = 0; k < replay; ++k) UpdateModel(c_, w_.Tokens[k].Symbol);
    }
    // Depths from the root down: a node's children sit at lower positions.
    uint8_t depth[NodeCount];
    depth[RootNode] = 0;
    for (int p = RootNode; p >= 0; --p) {
      const int child = c_.HuffChild[p];
      if (child >= FirstLeafLink) {
        w_.SymbolBits[child - FirstLeafLink] = depth[p];
      } else {
        depth[child] = depth[child + 1] = static_cast<uint8_t>(depth[p] + 1);
      }
    }
    if (replay > 0) {
      std::memcpy(c_.HuffWeight, w_.Weight, sizeof w_.Weight);
      std::memcpy(c_.HuffParent, w_.Parent, sizeof w_.Parent);
      std::memcpy(c_.HuffChild, w_.Child, sizeof w_.Child);
    }
  }

  // The cheapest tokens from the block start to `span` positions on; returns
  // how many of them start within the first `keep` positions, which are
  // left at the start of Tokens.
  int Parse(int span, int keep) {
    uint32_t* const cost = w_.Cost;
    uint32_t* const step = w_.Step;
    std::fill(cost + 1, cost + span + 1, Unreached);
    cost[0] = 0;
    const uint8_t* const bytes = At(blockStart_);
    const TCandidate* list = w_.Pool;
    // Among equal costs the token found last wins: a literal over a match, the
    // match from the later position. (0.02 % smaller than the other way.)
    for (int i = 0; i < span; ++i) {
      const uint32_t here = cost[i];
      const uint32_t literal = here + w_.SymbolBits[bytes[i]];
      if (literal <= cost[i + 1]) {
        cost[i + 1] = literal;
        step[i + 1] = bytes[i];
      }
      const int n = w_.Count[i];
      const int room = span - i;
      int done = MatchThreshold;
      for (int k = 0; k < n; ++k) {
        const int len = std::min<int>(list[k].Len, room);
        if (len <= done) break;
        const unsigned distance = list[k].Distance;
        const uint32_t base = here + w_.DistanceBits[distance];
        // Whether a length is cheaper this way is a coin toss: no branch.
        for (int l = done + 1; l <= len; ++l) {
          const uint32_t c = base + w_.SymbolBits[l + 253];
          const bool better = c <= cost[i + l];
          cost[i + l] = better ? c : cost[i + l];
          step[i + l] = better ? StepOf(static_cast<unsigned>(l + 253), distance) : step[i + l];
        }
        done = len;
      }
      list += n;
    }
    // Back from the end, then in order.
    int count = 0;
    for (int j = span; j > 0; j -= TokenLength(w_.Tokens[count - 1])) {
      w_.Tokens[count++] = TokenOf(step[j]);
    }
    std::reverse(w_.Tokens, w_.Tokens + count);
    int kept = 0;
    for (int at = 0; kept < count && at < keep; ++kept) at += TokenLength(w_.Tokens[kept]);
    return kept;
  }

  // The next block starts at `start`: the lists before it go.
  void Advance(uint64_t start) {
    const int done = static_cast<int>(start - blockStart_);
    int entries = 0;
    for (int i = 0; i < done; ++i) entries += w_.Count[i];
    std::memmove(w_.Pool, w_.Pool + entries, (used_ - entries) * sizeof(TCandidate));
    used_ -= entries;
    std::memmove(w_.Count, w_.Count + done, static_cast<size_t>(next_ - start));
    blockStart_ = start;
  }

  TCoder& c_;
  TBestWork& w_;
  uint64_t base_ = 0;        // line position of Data[0]
  uint64_t avail_ = 0;       // line position after the last byte read
  bool ended_ = false;       // the input has ended at avail_
  uint64_t blockStart_ = 0;  // first position not yet coded
  uint64_t next_ = 0;        // first position not yet given to the finder
  int used_ = 0;             // pool entries in use: lists of blockStart_..next_
};

}  // namespace

void EncodeRunBest(TCoder& c) {
  InitTables(c);
  InitModel(c);
  {
    const auto work = std::make_unique<TBestWork>();
    TBestEncoder(c, *work).Run();
  }
  FlushBits(c);
  StoreBytes(c, nullptr, 0);
  FreeTables(c);
}

}  // namespace vantrel::detail
