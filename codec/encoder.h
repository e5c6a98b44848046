// The encoder: one whole compression run of a coder.
#pragma once

#include <cstdint>
#include <memory>

#include "coder.h"

namespace vantrel::detail {

// Compresses everything OnRead delivers into a bit stream of tokens through
// OnWrite: literals and (length 3..60, distance) matches. The stream has no
// end marker; the packed file's size header tells the reader when to stop.
// Allocates and releases the work arrays itself.
void EncodeRun(TCoder& c);

// An encoding run that can stop between two tokens and go on later, for
// callers that feed the input as it comes: the state stays in the coder and
// here. EncodeRun is one such run taken to its end.
class TEncodeRun {
 public:
  // Allocates the work arrays (std::bad_alloc) and sets up the model.
  explicit TEncodeRun(TCoder& c);
  ~TEncodeRun();  // releases the work arrays, if Finish did not
  TEncodeRun(const TEncodeRun&) = delete;
  TEncodeRun& operator=(const TEncodeRun&) = delete;

  // Reads the first look-ahead (up to 60 bytes through OnRead) and primes the
  // match finder.
  void Start();
  // Sends up to `tokens` tokens. A token reads at most 60 bytes through
  // OnRead and writes at most 5 bytes, so StoreBytes calls OnWrite at most
  // once in 800 tokens. Fewer once the input is all sent (Sent).
  void Encode(uint64_t tokens);
  bool Sent() const { return done_; }
  // The last bits and the final flush through OnWrite; releases the arrays.
  void Finish();

 private:
  struct TState;
  TCoder& c_;
  int lookahead_ = 0;
  bool done_ = false;
  std::unique_ptr<TState> state_;
};

}  // namespace vantrel::detail
