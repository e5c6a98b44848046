// The encoder's token writer: the run's hot state in locals, tokens coded
// straight into the output buffer. Shared by the single-thread run and the
// threaded one, whose coder thread sends the tokens the match threads found.
#pragma once

#include <cassert>

#include "bit_io.h"
#include "byte_order.h"
#include "coder.h"
#include "match_finder.h"
#include "model.h"

namespace vantrel::detail {

// The run's hot state, kept in locals rather than in the coder: the compiler
// must assume that every byte stored through a pointer may change a coder
// field, and would reload each one after every window or output byte.
// Between tokens it is exactly the coder's own state, in the same form;
// Sync() writes it back before any routine or callback that may look at the
// coder, Load() takes it up again afterwards.
class TEncoder {
 public:
  explicit TEncoder(TCoder& c)
      : c_(c), trees_(c), tree_(c), window_(c.Window), inBuf_(c.InBuf), outBuf_(c.OutBuf) {
    Load();
  }

  TMatch Match;
  uint8_t* Window() const { return window_; }
  const TTrees& Trees() const { return trees_; }

  void Sync() {
    c_.InPos = static_cast<uint16_t>(inPos_);
    c_.InFetched += fetched_;
    fetched_ = 0;
    c_.OutPos = static_cast<uint16_t>(out_ + 1);
    c_.BitOutBuf = static_cast<uint16_t>(bits_ >> 48);
    c_.BitOutCount = static_cast<uint8_t>(count_);
    c_.MatchLen = static_cast<int16_t>(Match.Len);
    c_.MatchPos = static_cast<int16_t>(Match.Pos);
  }

  void Load() {
    inPos_ = c_.InPos;
    inCount_ = c_.InCount;
    out_ = c_.OutPos - 1u;
    bits_ = uint64_t{c_.BitOutBuf} << 48;
    count_ = c_.BitOutCount;
    Match = {c_.MatchLen, c_.MatchPos};
  }

  // FetchByte: from InBuf while it holds bytes; a refill, which calls OnRead,
  // goes through FetchByte itself.
  bool Fetch(uint8_t& byte) {
    if (static_cast<int32_t>(inPos_) <= inCount_) {
      byte = inBuf_[inPos_ - 1];
      ++inPos_;
      ++fetched_;
      return true;
    }
    Sync();
    const TFetched f = FetchByte(c_);
    Load();
    byte = f.Byte;
    return f.Count != 0;
  }

  // EncodeSymbol(s), followed for a match by EncodeDistance(d). The codes go
  // into a 64-bit accumulator and whole bytes into OutBuf 8 at a time; the
  // bits are the same as those WriteBits writes. A token of at most 7 pending
  // + 21 + 14 bits completes at most 5 bytes, so with 8 bytes of room left in
  // OutBuf no byte of it can make StoreBytes hand the buffer to OnWrite; the
  // few tokens near the end of a block go through the routines themselves, so
  // that OnWrite is called exactly when and as StoreBytes calls it.
  void SendToken(uint16_t symbol, int distance) {
    if (out_ + 8 > IoBufferSize) {
      Sync();
      EncodeSymbol(c_, symbol);
      if (symbol >= 256) EncodeDistance(c_, static_cast<uint16_t>(distance));
      Load();
      return;
    }
    // The code: the path from the leaf up to the root, one bit per node. (No
    // path is longer than MaxCodeLength; the mask only keeps the array safe.)
    int16_t path[32];
    int length = 0;
    uint32_t code = 0;
    int k = tree_.Parent[FirstLeafLink + symbol];
    do {
      assert(length < MaxCodeLength);
      code |= static_cast<uint32_t>(k & 1) << length;
      path[length++ & 31] = static_cast<int16_t>(k);
      k = tree_.Parent[k];
    } while (k != RootNode);
    Append(code, static_cast<unsigned>(length));
    UpdateModel(c_, tree_, symbol, path, length);
    if (symbol >= 256) {
      const unsigned h = static_cast<unsigned>(distance) >> 6;
      const unsigned prefixLength = c_.PosCodeLen[h];
      const unsigned prefix = c_.PosCode[h] >> (8 - prefixLength);
      Append((prefix << 6) | (static_cast<unsigned>(distance) & 63), prefixLength + 6);
    }
    // Store the completed bytes, most significant first.
    StoreBigEndian64(outBuf_ + out_, bits_);
    const unsigned bytes = count_ >> 3;
    out_ += bytes;
    bits_ <<= bytes * 8;
    count_ &= 7;
  }

 private:
  // Appends the low n bits of `field`, its highest bit first.
  void Append(uint32_t field, unsigned n) {
    bits_ |= uint64_t{field} << (64 - count_ - n);
    count_ += n;
  }

  TCoder& c_;
  const TTrees trees_;
  const THuffTree tree_;
  uint8_t* const window_;
  const uint8_t* const inBuf_;
  uint8_t* const outBuf_;
  unsigned inPos_ = 1;
  int32_t inCount_ = 0;
  uint64_t fetched_ = 0;
  unsigned out_ = 0;    // OutPos - 1: bytes in OutBuf
  uint64_t bits_ = 0;   // pending bits, the oldest at bit 63
  unsigned count_ = 0;  // number of pending bits: 0..7 between tokens
};

}  // namespace vantrel::detail
