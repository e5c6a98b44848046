// The decoder: one whole decompression run of a coder.
#pragma once

#include <cstdint>
#include <memory>

#include "coder.h"

namespace vantrel::detail {

// Bits a token can take: a code of at most 21 bits and a distance of 14.
inline constexpr int MaxTokenBits = 21 + 14;

struct TDecodeReport {
  // The stream asked for bits beyond the end of the input: it was truncated or
  // damaged. The missing bits were decoded as zeros all the same. An empty
  // file's lone literal restores nothing, so its being cut short is not this.
  bool ReadPastEnd = false;
  // Bytes of the stream that its tokens occupy, the last one padded (an empty
  // file's too: its one literal), and past the end of the input the padding
  // too. Input beyond this was delivered but not needed.
  uint64_t StreamBytes = 0;
};

// A decoding run that can stop between two tokens and go on later, for
// callers that feed the input and take the output as they come: the state
// stays in the coder and here. DecodeRun is one such run taken to its end.
class TDecodeRun {
 public:
  // Allocates the work arrays (std::bad_alloc) and sets up the model.
  // `findStreamEnd`: for an unpacked size of 0, read the stream's lone
  // literal too, which restores nothing but tells where the stream ends.
  TDecodeRun(TCoder& c, uint32_t unpackedSize, bool findStreamEnd);
  ~TDecodeRun();  // releases the work arrays, if Finish did not
  TDecodeRun(const TDecodeRun&) = delete;
  TDecodeRun& operator=(const TDecodeRun&) = delete;

  // Decodes up to `tokens` tokens, fewer once the stream is read to its end
  // or the coder's Abort is set. A token reads at most MaxTokenBits bits
  // through OnRead and calls OnWrite at most once. On return the coder's
  // fields hold the run's exact state, but for its window and OutBuf: the run
  // keeps the history and the bytes not yet handed over itself, and puts them
  // in OutBuf as it calls OnWrite. For an unpacked size of 0 with
  // `findStreamEnd`, the one token is the lone literal.
  void Decode(uint64_t tokens);
  // Every token of the stream that is to be read is decoded.
  bool Restored() const { return produced_ >= size_ && (size_ > 0 || !findEnd_ || loneLiteral_); }
  // The final flush through OnWrite, and the report; releases the arrays.
  TDecodeReport Finish();

 private:
  struct TState;
  TCoder& c_;
  uint64_t size_;  // 64-bit, so that a size near 2^32 ends where it should
  uint64_t produced_ = 0;
  bool findEnd_;
  bool loneLiteral_ = false;  // size 0: its literal has been read
  std::unique_ptr<TState> state_;
};

// Restores exactly `unpackedSize` bytes from the bit stream OnRead delivers,
// through OnWrite. A damaged stream's last copy that would cross the size is
// cut at the size. Allocates and releases the work arrays itself. For a size
// of 0 it reads nothing and calls OnWrite once, with 0 bytes, as the format's
// decoder does: StreamBytes is then 0.
TDecodeReport DecodeRun(TCoder& c, uint32_t unpackedSize);
// The same, but an empty file's lone literal is read too, so that StreamBytes
// tells where the stream ends for every size: for callers that count or check
// what follows the stream.
TDecodeReport DecodeToStreamEnd(TCoder& c, uint32_t unpackedSize);

}  // namespace vantrel::detail
