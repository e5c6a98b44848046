#include "decoder.h"

#include <cassert>
#include <cstring>

#include "bit_io.h"
#include "byte_order.h"
#include "model.h"

namespace vantrel::detail {

namespace {

#if defined(__GNUC__) || defined(__clang__)
#define VANTREL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define VANTREL_ALWAYS_INLINE inline
#endif

// The walk down the tree's top levels, looked up: for each value of the next
// TopBits bits, the positions that the walk passes, until a leaf or TopBits
// levels down. The table holds as long as the tree's top keeps its shape:
// an exchange changes what two positions hold, so the positions the table
// walks on through are watched, and an exchange at one of them is noted;
// before the next token the entries that walk through the positions moved
// are walked anew (after a rebuild, all of them). Weights do not matter to
// it, nor the last position of a walk, whose content is read anew.
// Seven levels, patched: a token skips most of its chain of dependent
// loads (fireworks.jpeg 33.3 -> 35.1 MB/s, the sample files as one 62.0 ->
// 64.5, against six; medians of 7 interleaved runs). An eighth lost 3 % and
// 5 %: 10 % of the tokens on fireworks.jpeg then move a watched position.
class TTopTable {
 public:
  static constexpr int TopBits = 7;

  TTopWatch* Watch() { return &watch_; }
  bool Stale() const { return watch_.Count != 0; }
  void MarkStale() { watch_.Count = TTopWatch::AllStale; }

  // Brings the table up to date with the exchanges noted since.
  void Refresh(const THuffTree& t) {
    if (watch_.Count == TTopWatch::AllStale) {
      watch_ = {};
      for (unsigned v = 0; v < (1u << TopBits); ++v) Walk(t, v);
    } else {
      for (int k = 0; k < watch_.Count; ++k) Patch(t, watch_.Moved[k]);
    }
    watch_.Count = 0;
  }

  struct TEntry {
    // Path[7 - k]: the position k levels below the root's children, in the
    // order the decoder keeps a path (leaf side first), so that one 16-byte
    // copy places it.
    int16_t Path[8];
    uint8_t Depth;  // bits the entry takes: 1..TopBits
  };
  const TEntry& operator[](unsigned v) const { return entries_[v]; }

 private:
  // Entry v anew; the positions it walks through are watched from now on.
  void Walk(const THuffTree& t, unsigned v) {
    TEntry& e = entries_[v];
    int position = t.Child[RootNode] + static_cast<int>(v >> (TopBits - 1));
    int depth = 0;
    e.Path[7 - depth++] = static_cast<int16_t>(position);
    while (depth < TopBits && t.Child[position] < FirstLeafLink) {
      watch_.Watched[position] = 1;
      position = t.Child[position] + static_cast<int>((v >> (TopBits - 1 - depth)) & 1);
      e.Path[7 - depth++] = static_cast<int16_t>(position);
    }
    e.Depth = static_cast<uint8_t>(depth);
  }

  // The entries that walk through `position` in today's tree, anew. An entry
  // whose walk has changed reads a changed position first at the same place
  // as before, and that position was moved, so patching every moved position
  // finds it. (Positions no longer walked through stay watched; that costs
  // only a patch now and then.)
  void Patch(const THuffTree& t, int position) {
    unsigned code = 0;
    int depth = 0;
    for (int k = position; k != RootNode; k = t.Parent[k]) {
      if (depth == TopBits - 1) return;  // at the last level or below: read anew
      code |= static_cast<unsigned>(k & 1) << depth++;
    }
    const unsigned first = code << (TopBits - depth);
    const unsigned end = (code + 1) << (TopBits - depth);
    for (unsigned v = first; v != end; ++v) Walk(t, v);
  }

  TEntry entries_[1 << TopBits] = {};
  TTopWatch watch_;
};

// The run's hot state, kept in locals rather than in the coder: the compiler
// must assume that every byte stored through a pointer may change a coder
// field, and would reload each one after every restored byte.
//
// Bits are taken from InBuf through a 64-bit buffer, several bytes ahead of
// the bit reader's own 16-bit accumulator. What the coder's fields would hold
// at any token boundary follows from the number of bits taken since the state
// was last loaded (Load): the reader fetches a byte whenever it holds 8 bits
// or fewer before a read, and the last read of a token is always a single bit.
// Sync() writes that state back before anything that may look at the coder:
// OnWrite, and the routines themselves. A token is decoded here only while
// InBuf holds every byte that the reader would fetch for it; near the end of
// a block, and past the end of the input, the token goes through DecodeSymbol
// and DecodeDistance, so that OnRead is called exactly when and as FetchByte
// calls it.
//
// The table of the tree's top is held outside the object, and Refresh gets a
// copy of the tree's pointers: no address of the object then leaves the loop,
// and the compiler keeps its fields (the bit buffer) in registers instead of storing them back on
// every token. Unpacking fireworks.jpeg took 256 instructions a byte instead of 263 and went from
// 28.7 to 29.2 MB/s, the sample files as one from 59.4 to 60.4 (medians of
// 15 interleaved runs on one CPU).
class TDecoder {
 public:
  TDecoder(TCoder& c, TTopTable& top) : c_(c), tree_(c), top_(top), inBuf_(c.InBuf) {
    tree_.Watch = top_.Watch();
    Load();
  }

  void Load() {
    inPos0_ = c_.InPos;
    count0_ = c_.BitInCount;
    fetched0_ = c_.InFetched;
    taken_ = 0;
    bits_ = uint64_t{c_.BitInBuf} << 48;
    valid_ = count0_;
    next_ = inBuf_ + (inPos0_ - 1);
    end_ = inBuf_ + (c_.InCount > static_cast<int32_t>(inPos0_ - 1) ? c_.InCount : inPos0_ - 1);
  }

  void Sync() {
    // Before the last read (one bit, at taken_ - 1) the reader held 9 bits or
    // more: it had fetched the fewest bytes that give that.
    const int64_t need = static_cast<int64_t>(taken_) + 8 - count0_;
    const unsigned fetched = taken_ != 0 && need > 0 ? static_cast<unsigned>((need + 7) / 8) : 0;
    const unsigned count = count0_ + 8 * fetched - taken_;
    assert(count <= 16 && count <= valid_);
    c_.InPos = static_cast<uint16_t>(inPos0_ + fetched);
    c_.InFetched = fetched0_ + fetched;
    c_.BitInCount = static_cast<uint8_t>(count);
    c_.BitInBuf = static_cast<uint16_t>(count == 0 ? 0 : (bits_ >> 48) & (0xFFFFu << (16 - count)));
  }

  // One token: its symbol and, for a match, its distance. Inlined into the
  // run's loop by force: the compiler would keep it apart (14% slower).
  // `outPos`: the OutPos that OnRead is to see, should the token call it.
  VANTREL_ALWAYS_INLINE uint16_t DecodeToken(unsigned& distance, unsigned outPos) {
    Refill();
    if (valid_ + 8 * (end_ - next_) < MaxTokenBits + 8) {
      Sync();
      c_.OutPos = static_cast<uint16_t>(outPos);
      const uint16_t s = DecodeSymbol(c_);
      if (s >= 256) distance = DecodeDistance(c_);
      top_.MarkStale();  // the routines' update does not watch it
      Load();
      return s;
    }
    // DecodeSymbol: down the tree, one bit per level, keeping the path; the
    // first levels through the table.
    if (top_.Stale()) {
      const THuffTree tree = tree_;
      top_.Refresh(tree);
    }
    int16_t path[32];
    const TTopTable::TEntry& e = top_[static_cast<unsigned>(bits_ >> (64 - TTopTable::TopBits))];
    int depth = e.Depth;
    std::memcpy(path + 24, e.Path, sizeof e.Path);
    bits_ <<= depth;
    int node = tree_.Child[e.Path[8 - depth]];
    while (node < FirstLeafLink) {
      node += static_cast<int>(bits_ >> 63);
      bits_ <<= 1;
      ++depth;
      path[(32 - depth) & 31] = static_cast<int16_t>(node);
      node = tree_.Child[node];
    }
    Take(static_cast<unsigned>(depth));
    const auto s = static_cast<uint16_t>(node - FirstLeafLink);
    UpdateModel(c_, tree_, s, path + ((32 - depth) & 31), depth);
    if (s >= 256) {
      // DecodeDistance: the prefix from the next 8 bits, then the raw bits it
      // leaves out; the low 6 bits of all of them are the distance's.
      const unsigned b = static_cast<unsigned>(bits_ >> 56);
      const unsigned n = c_.PosHighLen[b] - 2u;
      const auto all = static_cast<unsigned>(bits_ >> (56 - n));
      bits_ <<= 8 + n;
      Take(8 + n);
      distance = c_.PosHigh[b] * 64u + (all & 63u);
    }
    return s;
  }

 private:
  // Tops the 64-bit buffer up to 57..64 bits, as far as InBuf holds bytes.
  // Bits below the valid ones may already hold the stream's next bits (from
  // an 8-byte load); OR-ing them in again changes nothing.
  void Refill() {
    if (valid_ > 56) return;
    if (end_ - next_ >= 8) {
      bits_ |= LoadBigEndian64(next_) >> valid_;
      const unsigned bytes = (64 - valid_) >> 3;
      next_ += bytes;
      valid_ += 8 * bytes;
    } else {
      while (valid_ <= 56 && next_ < end_) {
        bits_ |= uint64_t{*next_++} << (56 - valid_);
        valid_ += 8;
      }
    }
  }

  void Take(unsigned n) {
    valid_ -= n;
    taken_ += n;
  }

  TCoder& c_;
  THuffTree tree_;
  TTopTable& top_;
  const uint8_t* const inBuf_;
  // The reader as last loaded from the coder.
  unsigned inPos0_ = 1;
  unsigned count0_ = 0;
  uint64_t fetched0_ = 0;
  unsigned taken_ = 0;  // bits taken since
  // The 64-bit buffer: the next `valid_` bits of the stream at its top, then
  // the bytes from next_ to end_ in InBuf.
  uint64_t bits_ = 0;
  unsigned valid_ = 0;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

}  // namespace

static_assert(MaxTokenBits == MaxCodeLength + 14);

// What a run holds between two calls of Decode, beside the coder's fields:
// the output, held in a line behind its last WindowSize bytes instead of in
// the coder's ring and OutBuf: a match copies from the line itself, with no
// wrap and one store per byte, and the line is handed to OnWrite in
// IoBufferSize blocks, each once the byte after it is restored, as StoreBytes
// does. When the line fills, its last WindowSize bytes, which hold every
// byte not yet handed over, move to its start. (Unpacking the first 100 MiB
// of a tar of /usr/include and /usr/share/doc 9.3 % faster, 50 MiB of a
// large shared library 4.7 %; whole processes, medians of 11 alternated runs.)
struct TDecodeRun::TState {
  static constexpr unsigned Span = 64 * 1024;  // restored between two moves
  unsigned pos = WindowSize;                   // where the next byte goes
  unsigned block = WindowSize;                 // the first byte not handed over
  // Room for a block and a match past Span, and for a copy's last 8-byte
  // store reaching 7 bytes past its end.
  uint8_t line[WindowSize + Span + IoBufferSize + 2 * MaxMatch];

  TState() {
    // The history before the input, as the ring holds it with the next byte
    // at InitialFill: 60 zero bytes, then the spaces.
    std::memset(line, 0, WindowSize - InitialFill);
    std::memset(line + WindowSize - InitialFill, FillByte, InitialFill);
  }
};

TDecodeRun::TDecodeRun(TCoder& c, uint32_t unpackedSize, bool findStreamEnd)
    : c_(c), size_(unpackedSize), findEnd_(findStreamEnd) {
  InitTables(c);
  InitModel(c);
  state_ = std::make_unique<TState>();
}

TDecodeRun::~TDecodeRun() {
  if (c_.Work) FreeTables(c_);
}

void TDecodeRun::Decode(uint64_t tokens) {
  if (size_ == 0) {
    // The stream of an empty file is one literal that nothing restores.
    if (findEnd_ && !loneLiteral_ && !c_.Abort && tokens > 0) {
      DecodeSymbol(c_);
      loneLiteral_ = true;
    }
    return;
  }
  // Locals, for the reason TDecoder keeps its own: the compiler must assume
  // that stores through the line change anything on the heap. The decoder
  // itself takes its state up from the coder.
  TCoder& c = c_;
  TTopTable top;
  TDecoder d(c, top);
  TState& state = *state_;
  uint8_t* const line = state.line;
  unsigned pos = state.pos;
  unsigned block = state.block;
  uint64_t produced = produced_;
  const uint64_t size = size_;
  while (produced < size && !c.Abort && tokens-- > 0) {
    unsigned distance = 0;
    const uint16_t s = d.DecodeToken(distance, pos - block + 1);
    if (s < 256) {
      line[pos++] = static_cast<uint8_t>(s);
      ++produced;
    } else {
      uint64_t length = s - 253u;
      if (length > size - produced) length = size - produced;
      // Byte by byte, each written before the next is read, so that a copy
      // may repeat what it has just written; 8 at a time where the source is
      // 8 or more bytes behind, so that each 8 read were written before.
      uint8_t* const to = line + pos;
      const uint8_t* const from = to - distance - 1;
      if (distance >= 7) {
        for (unsigned k = 0; k < length; k += 8) {
          uint64_t v;
          std::memcpy(&v, from + k, 8);
          std::memcpy(to + k, &v, 8);
        }
      } else {
        for (unsigned k = 0; k < length; ++k) to[k] = from[k];
      }
      pos += static_cast<unsigned>(length);
      produced += length;
    }
    if (pos - block > IoBufferSize) {
      // OnWrite sees the coder as StoreBytes leaves it: the block in OutBuf,
      // and the reader's state, by which a damaged stream's bytes are held back.
      d.Sync();
      std::memcpy(c.OutBuf, line + block, IoBufferSize);
      c.OutPos = IoBufferSize + 1;
      c.OnWrite(c.OutBuf, IoBufferSize);
      block += IoBufferSize;
      c.OutPos = static_cast<uint16_t>(pos - block + 1);
      d.Load();
      if (pos > WindowSize + TState::Span) {
        const unsigned shift = pos - WindowSize;
        std::memmove(line, line + shift, WindowSize);
        block -= shift;
        pos = WindowSize;
      }
    }
  }
  d.Sync();
  c.OutPos = static_cast<uint16_t>(pos - block + 1);
  state.pos = pos;
  state.block = block;
  produced_ = produced;
}

TDecodeReport TDecodeRun::Finish() {
  std::memcpy(c_.OutBuf, state_->line + state_->block, state_->pos - state_->block);
  StoreBytes(c_, nullptr, 0);

  TDecodeReport report;
  // An empty file loses nothing when its literal is cut short.
  report.ReadPastEnd = ReadPastEnd(c_) && size_ > 0;
  // Bits handed out so far: everything fetched or padded, less what the
  // accumulator still holds.
  const uint64_t consumedBits = (c_.InFetched + c_.InPadded) * 8 - c_.BitInCount;
  report.StreamBytes = (consumedBits + 7) / 8;
  FreeTables(c_);
  return report;
}

TDecodeReport DecodeRun(TCoder& c, uint32_t unpackedSize) {
  TDecodeRun run(c, unpackedSize, false);
  run.Decode(UINT64_MAX);
  return run.Finish();
}

TDecodeReport DecodeToStreamEnd(TCoder& c, uint32_t unpackedSize) {
  TDecodeRun run(c, unpackedSize, true);
  run.Decode(UINT64_MAX);
  return run.Finish();
}

}  // namespace vantrel::detail
