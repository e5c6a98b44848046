/*
 * Drives the codec's encoder and decoder on memory. The coding functions make a fresh coder and
 * bind a MemoryIo to it, which feeds the input and collects the output through the coder's
 * callbacks. They then either start a whole run or, in TraceTokens and BuildStream, go token by
 * token, which takes InitTables and InitModel before the first symbol and FreeTables after the
 * last.
 */
#include "coder_harness.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "best_encoder.h"
#include "bit_io.h"
#include "encoder.h"
#include "model.h"

namespace vantrel::test {

using detail::TCoder;

MemoryIo::MemoryIo(std::span<const std::uint8_t> input, std::int32_t maxBlock)
    : input_(input), maxBlock_(maxBlock) {
  if (maxBlock < 1 || maxBlock > detail::IoBufferSize) {
    throw std::invalid_argument("block size out of range");
  }
}

void MemoryIo::Bind(TCoder& coder) {
  // The coder is given a raw pointer to this object, which therefore must stay alive and in place
  // as long as the coder may call back.
  coder.OnRead = {&MemoryIo::Read, this};
  coder.OnWrite = {&MemoryIo::Write, this};
}

std::int32_t MemoryIo::Read(void* owner, std::uint8_t* buffer, std::int32_t count) {
  auto& io = *static_cast<MemoryIo*>(owner);
  // An input of 10 bytes with a maxBlock_ of 4 is delivered as 4, 4 and 2; each later call returns
  // 0, and that is recorded in reads too.
  const std::size_t n =
      std::min({static_cast<std::size_t>(count), static_cast<std::size_t>(io.maxBlock_),
                io.input_.size() - io.taken_});
  if (n > 0) std::memcpy(buffer, io.input_.data() + io.taken_, n);
  io.taken_ += n;
  io.reads.push_back(static_cast<std::int32_t>(n));
  return static_cast<std::int32_t>(n);
}

std::int32_t MemoryIo::Write(void* owner, const std::uint8_t* buffer, std::int32_t count) {
  auto& io = *static_cast<MemoryIo*>(owner);
  io.output.insert(io.output.end(), buffer, buffer + count);
  io.writes.push_back(count);
  return count;
}

std::vector<std::uint8_t> EncodeBytes(std::span<const std::uint8_t> input, Encoder encoder,
                                      std::int32_t maxBlock) {
  auto coder = detail::NewCoder();
  MemoryIo io(input, maxBlock);
  io.Bind(*coder);
  if (encoder == Encoder::Best) {
    detail::EncodeRunBest(*coder);
  } else {
    detail::EncodeRun(*coder);
  }
  // The output is a member, not a local variable, so without std::move it would be copied.
  return std::move(io.output);
}

std::vector<std::uint8_t> PackFile(std::span<const std::uint8_t> input) {
  const auto size = static_cast<std::uint32_t>(input.size());
  // Least significant byte first: a size of 0x1234 is stored as 34 12 00 00.
  std::vector<std::uint8_t> file{
      static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
      static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
  const std::vector<std::uint8_t> stream = EncodeBytes(input);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

Decoded DecodeBytes(std::span<const std::uint8_t> stream, std::uint32_t unpackedSize) {
  auto coder = detail::NewCoder();
  MemoryIo io(stream);
  io.Bind(*coder);
  Decoded result;
  result.report = detail::DecodeRun(*coder, unpackedSize);
  result.bytes = std::move(io.output);
  return result;
}

std::ostream& operator<<(std::ostream& out, const Token& t) {
  if (t.literal) return out << "literal(" << static_cast<int>(t.byte) << ")";
  return out << "match(" << t.length << ", " << t.distance << ")";
}

std::vector<Token> TraceTokens(std::span<const std::uint8_t> stream, std::uint64_t coveredBytes) {
  auto coder = detail::NewCoder();
  MemoryIo io(stream);
  io.Bind(*coder);
  detail::InitTables(*coder);
  detail::InitModel(*coder);
  std::vector<Token> tokens;
  std::uint64_t covered = 0;
  do {
    const std::uint16_t s = detail::DecodeSymbol(*coder);
    if (s < 256) {
      tokens.push_back(Token::Literal(static_cast<std::uint8_t>(s)));
    } else {
      // Symbols from 256 up stand for match lengths: 256 gives 3 and 313 gives 60. The distance
      // follows its symbol in the stream and must be read here, or the next symbol would be
      // decoded from the wrong bits.
      tokens.push_back(Token::Match(s - 253, detail::DecodeDistance(*coder)));
    }
    // A literal counts as 1. The last match may go past coveredBytes: asked for 10, a first match
    // of 60 ends the loop with covered at 60.
    covered += static_cast<std::uint64_t>(tokens.back().length);
  } while (covered < coveredBytes);
  detail::FreeTables(*coder);
  return tokens;
}

std::vector<std::uint8_t> BuildStream(std::span<const Token> tokens) {
  auto coder = detail::NewCoder();
  MemoryIo io;
  io.Bind(*coder);
  detail::InitTables(*coder);
  detail::InitModel(*coder);
  for (const Token& t : tokens) {
    detail::EncodeSymbol(*coder, t.Symbol());
    // A literal has no distance; writing one would put bits into the stream that the decoder takes
    // for the next symbol.
    if (!t.literal) detail::EncodeDistance(*coder, static_cast<std::uint16_t>(t.distance));
  }
  detail::FlushBits(*coder);
  detail::StoreBytes(*coder, nullptr, 0);
  detail::FreeTables(*coder);
  return std::move(io.output);
}

}  // namespace vantrel::test
