// The coder object: the whole state of one compression or decompression run,
// the codec's constants, and the distance-code tables.
//
// Every routine of the codec takes a TCoder as its first argument and keeps no
// state of its own, so separate coders are fully independent. The packed
// format these routines implement is described in docs/format.md.
#pragma once

#include <cstdint>
#include <memory>

namespace vantrel::detail {

inline constexpr int WindowSize = 4096;     // ring window; positions are taken mod 4096
inline constexpr int MaxMatch = 60;         // longest match, and the look-ahead length
inline constexpr int MatchThreshold = 2;    // matches this short are sent as literals
inline constexpr int NilNode = WindowSize;  // "no node" in the match finder's links
inline constexpr int SymbolCount = 314;     // 256 literals + 58 match lengths (3..60)
inline constexpr int NodeCount = 2 * SymbolCount - 1;
inline constexpr int RootNode = NodeCount - 1;
inline constexpr unsigned MaxWeight = 0x8000;  // root weight that triggers a rebuild
inline constexpr int IoBufferSize = 4096;

// The window's first positions stand for history before the input: spaces.
inline constexpr int InitialFill = WindowSize - MaxMatch;  // 4036
inline constexpr uint8_t FillByte = 0x20;

static_assert(NodeCount == 627 && RootNode == 626);
static_assert(InitialFill == 4036);

// Bound callbacks: an operation plus the owner it is invoked on.
// A read places up to `count` bytes at `buffer` and returns how many (0: none left).
// A write takes `count` bytes (0 allowed); the coder ignores its result.
struct TReadEvent {
  int32_t (*Call)(void* owner, uint8_t* buffer, int32_t count) = nullptr;
  void* Owner = nullptr;
  int32_t operator()(uint8_t* buffer, int32_t count) const { return Call(Owner, buffer, count); }
};
struct TWriteEvent {
  int32_t (*Call)(void* owner, const uint8_t* buffer, int32_t count) = nullptr;
  void* Owner = nullptr;
  int32_t operator()(const uint8_t* buffer, int32_t count) const {
    return Call(Owner, buffer, count);
  }
};

// The nine work arrays of a run, allocated once by InitTables and released by
// FreeTables. They are zero-filled on allocation, so window positions that no
// input byte has set read as 0x00 and every output is deterministic.
struct TWorkArrays {
  int16_t TreeLeft[WindowSize + 1];
  int16_t TreeParent[WindowSize + 1];
  int16_t TreeRight[WindowSize + 257];          // 4097.. are the 256 root slots
  uint8_t Window[WindowSize + MaxMatch - 1];    // ring + 59 mirror bytes
  uint16_t HuffWeight[NodeCount + 9];           // [627]: the 0xFFFF sentinel; then 8 for a scan
  int16_t HuffParent[NodeCount + SymbolCount];  // [627 + s]: leaf of symbol s
  int16_t HuffChild[NodeCount];                 // >= 627 marks a leaf
  uint8_t InBuf[IoBufferSize];
  uint8_t OutBuf[IoBufferSize];
};

struct TCoder {
  void* Source = nullptr;  // streams used by the entry points' callbacks
  void* Dest = nullptr;

  uint8_t PosCodeLen[64] = {};
  uint8_t PosCode[64] = {};
  uint8_t PosHigh[256] = {};
  uint8_t PosHighLen[256] = {};

  uint16_t InPos = 0;   // 1-based position of the next byte in InBuf
  int32_t InCount = 0;  // valid bytes in InBuf: OnRead's last result
  uint16_t OutPos = 0;  // 1-based position of the next free byte in OutBuf
  uint16_t BitInBuf = 0;
  uint8_t BitInCount = 0;
  uint16_t BitOutBuf = 0;
  uint8_t BitOutCount = 0;
  int16_t MatchPos = 0;
  int16_t MatchLen = 0;

  // Bookkeeping for the decoder's overrun report: bytes FetchByte handed out
  // from real input, and 0x00 bytes the bit reader substituted past its end.
  uint64_t InFetched = 0;
  uint64_t InPadded = 0;

  // Set by a callback to end a run early (a cancel, a failed write, data found
  // truncated): the decoder stops before its next token; the entry points'
  // input callback then delivers nothing, which ends an encoding run.
  bool Abort = false;

  // Work arrays; the named pointers point into Work while a run holds it.
  std::unique_ptr<TWorkArrays> Work;
  uint8_t* Window = nullptr;
  int16_t* TreeLeft = nullptr;
  int16_t* TreeParent = nullptr;
  int16_t* TreeRight = nullptr;
  uint16_t* HuffWeight = nullptr;
  int16_t* HuffParent = nullptr;
  int16_t* HuffChild = nullptr;
  uint8_t* InBuf = nullptr;
  uint8_t* OutBuf = nullptr;

  TReadEvent OnRead;
  TWriteEvent OnWrite;
};

// A new coder with every field zero and no work arrays.
std::unique_ptr<TCoder> NewCoder();

// Builds the distance-code tables, resets the I/O and match state and
// allocates the zero-filled work arrays. Throws std::bad_alloc on failure.
void InitTables(TCoder& coder);

// Releases the work arrays; changes nothing else.
void FreeTables(TCoder& coder);

}  // namespace vantrel::detail
