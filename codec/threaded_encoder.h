// The encoder with its match finding spread over threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "coder.h"

namespace vantrel::detail {

// Match-finding threads that `requested` stands for: 0 is one per core, up
// to the public MaxUsefulThreads, past which measurements showed no gain; a
// larger request is held to MaxThreads, as every thread scans the whole input.
inline constexpr unsigned MaxThreads = 32;
unsigned MatchThreads(unsigned requested);

// Starts a thread running `body`, or throws std::system_error when the system
// refuses one, as std::thread's constructor does. The threaded encoder starts
// its match threads through one, so that a test can refuse any of them;
// StartThread is std::thread.
using TThreadStart = std::function<std::thread(std::function<void()> body)>;
std::thread StartThread(std::function<void()> body);

// The stream EncodeRun writes, byte for byte, with the match finding on
// `threads` threads (1 or less: EncodeRun itself). The input is read on the
// calling thread in blocks of up to 64 KiB, ahead of the coding; OnRead and
// OnWrite are called only on the calling thread, which also codes the
// tokens. `size`, when known, fits the buffers to small inputs. Threads that
// `start` refuses are done without: the run starts again with those it got,
// and with none it is EncodeRun's, on the input already read and the rest.
void EncodeRunThreaded(TCoder& c, unsigned threads, std::optional<uint64_t> size,
                       const TThreadStart& start = StartThread);

}  // namespace vantrel::detail
