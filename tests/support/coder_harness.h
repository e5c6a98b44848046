// Runs the codec's routines on memory, for white-box tests.
//
// MemoryIo binds a coder's OnRead and OnWrite to an input buffer and an output
// vector and records every call. The free functions run whole encoder and
// decoder runs on memory, build a stream token by token with the model's own
// routines, and trace the tokens of a stream.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "coder.h"
#include "decoder.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {

class MemoryIo {
 public:
  // Each OnRead delivers at most `maxBlock` bytes of `input` (1..4096).
  // The input is not copied: it must outlive the run.
  explicit MemoryIo(std::span<const std::uint8_t> input = {},
                    std::int32_t maxBlock = detail::IoBufferSize);

  // Points the coder's callbacks at this object.
  void Bind(detail::TCoder& coder);

  std::vector<std::uint8_t> output;  // everything OnWrite was handed
  std::vector<std::int32_t> reads;   // the result of every OnRead call, in order
  std::vector<std::int32_t> writes;  // the count of every OnWrite call, in order

 private:
  static std::int32_t Read(void* owner, std::uint8_t* buffer, std::int32_t count);
  static std::int32_t Write(void* owner, const std::uint8_t* buffer, std::int32_t count);
  std::span<const std::uint8_t> input_;
  std::size_t taken_ = 0;
  std::int32_t maxBlock_;
};

// EncodeRun (or EncodeRunBest) on `input`: the bit stream alone. Each OnRead
// delivers at most `maxBlock` bytes.
std::vector<std::uint8_t> EncodeBytes(std::span<const std::uint8_t> input,
                                      Encoder encoder = Encoder::Standard,
                                      std::int32_t maxBlock = detail::IoBufferSize);

// A whole packed file: the 4-byte little-endian size, then the bit stream.
std::vector<std::uint8_t> PackFile(std::span<const std::uint8_t> input);

struct Decoded {
  std::vector<std::uint8_t> bytes;
  detail::TDecodeReport report;
};
// DecodeRun of `stream` for `unpackedSize` bytes.
Decoded DecodeBytes(std::span<const std::uint8_t> stream, std::uint32_t unpackedSize);

// One token of a stream: a literal byte, or a match of 3..60 bytes whose copy
// starts distance + 1 positions back.
struct Token {
  bool literal = true;
  std::uint8_t byte = 0;
  int length = 1;
  int distance = 0;

  static Token Literal(std::uint8_t b) { return {true, b, 1, 0}; }
  static Token Match(int length, int distance) { return {false, 0, length, distance}; }
  std::uint16_t Symbol() const { return static_cast<std::uint16_t>(literal ? byte : length + 253); }
  friend bool operator==(const Token&, const Token&) = default;
};
std::ostream& operator<<(std::ostream& out, const Token& t);

// The tokens of `stream` up to the one that covers byte `coveredBytes` of the
// unpacked data; at least one, since even an empty input's stream holds one.
std::vector<Token> TraceTokens(std::span<const std::uint8_t> stream, std::uint64_t coveredBytes);

// A stream holding exactly `tokens`, coded with EncodeSymbol and EncodeDistance
// from the initial model, padded to a whole byte. Any tokens may be given,
// also ones that EncodeRun never writes.
std::vector<std::uint8_t> BuildStream(std::span<const Token> tokens);

}  // namespace vantrel::test
