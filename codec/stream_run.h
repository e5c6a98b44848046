// A coder run over a ReadStream and a WriteStream: the floor that every
// stream, memory and file call stands on. The channels say what became of
// each stream; the first failure of a run is read from them (Outcome).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "coder.h"
#include "threaded_encoder.h"
#include "vantrel/vantrel.h"

namespace vantrel::detail {

// What the coder's Source points at: a stream and what became of it.
struct SourceChannel {
  SourceChannel(ReadStream& s, const ProgressCallback& p, std::uint64_t d, std::uint64_t t)
      : stream(&s), progress(&p), done(d), total(t) {}
  ReadStream* stream;
  const ProgressCallback* progress;
  std::uint64_t done;   // bytes read so far, as reported to progress
  std::uint64_t total;  // 0: unknown
  std::uint64_t bytes = 0;
  std::error_code error;
  bool canceled = false;
  // The stream said it ended: it is not asked again. The coder asks once per
  // token while its look-ahead drains, and a file's stream pays a system
  // call for each (9 of the 40 per small file).
  bool ended = false;

  // Reports `n` more bytes done past the coder's reads; true when the
  // progress callback asks to stop.
  bool Report(std::uint64_t n) {
    done += n;
    if (*progress && !(*progress)(done, total)) canceled = true;
    return canceled;
  }
};

// What the coder's Dest points at.
// The coder hands over 4096 bytes at a time. Decoding gathers them and gives
// the stream blocks of Hold, so that a file or a pipe takes one system call
// per Hold: unpacking 100 MB went 5 % faster than with 25,600 writes of
// 4 KiB. Encoding writes a fraction of that and passes it on as it comes, so
// that a pipe sees its output early.
struct DestChannel {
  static constexpr std::size_t Hold = std::size_t{64} << 10;
  DestChannel(WriteStream& s, bool decoding)
      : stream(&s),
        stopWhenReadPastEnd(decoding),
        held(decoding ? new std::uint8_t[Hold] : nullptr) {}
  WriteStream* stream;
  bool stopWhenReadPastEnd;  // decoding: truncated data is found, stop writing it
  std::uint64_t bytes = 0;   // bytes the stream has taken
  std::error_code error;
  std::unique_ptr<std::uint8_t[]> held;  // null: nothing is held
  std::size_t heldCount = 0;

  // Hands the held bytes to the stream; false on its failure.
  bool Flush() {
    if (error || heldCount == 0) return !error;
    stream->Write(held.get(), heldCount, error);
    if (!error) bytes += heldCount;
    heldCount = 0;
    return !error;
  }
};

// A new coder whose OnRead and OnWrite go to the channels.
std::unique_ptr<TCoder> BoundCoder(SourceChannel& in, DestChannel& out);

// The first failure of a run, in the order in which it stops the run; the
// system's reason goes to `result.error`.
Status Outcome(const SourceChannel& in, const DestChannel& out, Result& result);

// EncodeStream with its match threads started by `start`, which a test can
// make refuse them.
Result EncodeStreamWith(ReadStream& source, WriteStream& dest, const EncodeOptions& options,
                        const TThreadStart& start);

// Restores `unpackedSize` bytes from `in` to `out` (made to stop at data found
// truncated): the run's status (OutOfMemory, a channel's failure,
// DataTruncated) and counts, and in `streamBytes` where the stream ended.
Result DecodeOver(SourceChannel& in, DestChannel& out, std::uint32_t unpackedSize,
                  std::uint64_t& streamBytes);

}  // namespace vantrel::detail
