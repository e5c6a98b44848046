// The threaded encoder.
//
// Why it writes exactly EncodeRun's stream: the 256 match-finder trees evolve
// independently of the tokens. Input offset o sits at ring position
// (4036 + o) mod 4096, and every offset o >= 1 gets, in this order, a delete
// of ring(o + 59), the store of byte o + 59 (while the input lasts) and an
// insert of ring(o), whatever tokens are chosen; the coder only reads the
// insert's match at token starts. Tree b is touched only by positions whose
// first byte is b, so operations on different trees commute. A match thread
// that owns a set of first bytes, keeps its own copy of the window and runs
// that same sequence, acting only on its trees, computes exactly the matches
// that one thread would for its positions. No speculation, nothing to check.
//
// The calling thread reads the input into a ring that the match threads
// share, and codes the tokens as soon as the owner of each token's first
// byte has published its match. The first bytes go to shares by a histogram
// of the first 256 KiB, heaviest first, to the least loaded share; the
// threads take the shares in the order they begin to run.
#include "threaded_encoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "encoder.h"
#include "token_writer.h"
#include "vantrel/vantrel.h"

namespace vantrel::detail {

namespace {

// The input ring, and the match of every offset in it: 2 MiB of input and
// 8 MiB of matches, whatever the input's size and the number of threads.
constexpr uint64_t MaxRing = uint64_t{1} << 21;
constexpr uint64_t MinRing = uint64_t{1} << 17;
constexpr uint64_t ReadBlock = uint64_t{1} << 16;
// The input read before any match thread starts, whose histogram decides who
// owns which byte: all of an input of known size that fits, so that no thread
// of a small run waits for the coder's next read.
constexpr uint64_t SampleSize = uint64_t{1} << 18;
// Offsets a match thread handles between two reports of its progress, a
// coder pass between two looks at the input, and the input the slowest match
// thread has yet to take beyond which the coder stops reading and waits.
constexpr uint64_t ReportEvery = 512;
constexpr uint64_t ReadAhead = uint64_t{1} << 18;
constexpr uint64_t CodeBudget = uint64_t{1} << 16;
// Pauses before a wait sleeps. The coder waits for the match threads in
// short, frequent gaps, and waking it from a sleep costs more than one gap.
constexpr int InputSpins = 200;
constexpr int CoderSpins = 20000;
// Below this size threads cost more than they save; and every match thread
// scans every offset and costs a thread start, so a small input gets one
// thread per this many bytes (two at least). Not fewer: on a busy machine a
// thread can begin milliseconds after it is started, and only with more
// threads than heavy trees does the last one get a light share. At 32 KiB
// the sample files got 3 or 4 threads and ran at 0.72-0.84 x zlib; at 8 KiB,
// 8 threads, 0.87-1.00 x in the same runs.
constexpr uint64_t MinThreadedSize = 16 * 1024;
constexpr uint64_t BytesPerThread = 8 * 1024;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// A counter that threads wait on: Raise() after publishing something,
// WaitPast(seen) until it has moved past a value read before the look that
// found nothing to do. The lock is taken only when someone sleeps. A mutex and
// condition variable rather than atomic wait: the C++ library of the Windows
// cross build can miss an atomic notify, which hung packing there.
class TSignal {
 public:
  uint32_t Value() const { return count_.load(std::memory_order_acquire); }
  void Raise() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    // Either a sleeper has announced itself and is woken here, or it has not
    // and its own look at the count sees the raise.
    if (sleepers_.load(std::memory_order_seq_cst) != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_all();
    }
  }
  void WaitPast(uint32_t seen, int spins) {
    for (int i = 0; i < spins; ++i) {
      if (count_.load(std::memory_order_acquire) != seen) return;
      Pause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    wake_.wait(lock, [&] { return count_.load(std::memory_order_seq_cst) != seen; });
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

 private:
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// One match thread's trees and window, and how far it has got.
struct alignas(64) TMatchThread {
  int16_t Left[WindowSize + 1];
  int16_t Parent[WindowSize + 1];
  int16_t Right[WindowSize + 257];
  uint8_t Window[WindowSize + MaxMatch - 1];
  // Every offset below this that the thread owns has its match in Results.
  alignas(64) std::atomic<uint64_t> Done{0};
};

struct TShared {
  explicit TShared(uint64_t ring)
      : Mask(ring - 1),
        Input(new uint8_t[static_cast<std::size_t>(ring)]),  // a few MiB, also in 32 bits
        Results(new uint32_t[static_cast<std::size_t>(ring)]) {}

  const uint64_t Mask;
  const std::unique_ptr<uint8_t[]> Input;  // offset o at [o & Mask]
  // Offset o's match at [o & Mask]: length << 12 | distance, the length cut
  // to the input's end; 0 for a literal.
  const std::unique_ptr<uint32_t[]> Results;
  uint8_t Owner[256] = {};  // the thread that owns each first byte, set before any starts

  std::atomic<uint64_t> Available{0};  // bytes in the ring so far
  std::atomic<bool> Ended{false};      // Available is the input's size
  std::atomic<bool> Stop{false};       // the run is ending early
  std::atomic<unsigned> Arrived{0};    // threads that have taken their share
  TSignal InputSignal;                 // raised when Available, Ended or Stop changes
  alignas(64) TSignal ProgressSignal;  // raised when a thread's Done moves
};

inline uint32_t PackedMatch(const TMatch& m, uint64_t left) {
  const int len = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(m.Len), left));
  return len > MatchThreshold ? static_cast<uint32_t>(len << 12 | m.Pos) : 0;
}

// Waits until `ready()` holds; false when the run stops first.
template <typename Ready>
bool WaitFor(TShared& s, Ready ready) {
  for (;;) {
    const uint32_t seen = s.InputSignal.Value();
    if (ready()) return true;
    if (s.Stop.load(std::memory_order_acquire)) return false;
    s.InputSignal.WaitPast(seen, InputSpins);
  }
}

// Finds the matches of the offsets whose first byte share `self` owns; false
// when the run stops first. Compiled as EncodeRun's loop is (see there).
VANTREL_ALWAYS_INLINE bool RunShareBody(TShared& s, TMatchThread& w, uint8_t self) {
  bool owns = false;
  for (const uint8_t owner : s.Owner) owns |= owner == self;
  if (!owns) {
    w.Done.store(UINT64_MAX, std::memory_order_release);
    s.ProgressSignal.Raise();
    return true;
  }

  bool ended = false;
  uint64_t available = 0;
  auto look = [&] {
    ended = s.Ended.load(std::memory_order_acquire);
    available = s.Available.load(std::memory_order_acquire);
  };
  if (!WaitFor(s, [&] {
        look();
        return ended || available >= MaxMatch;
      }))
    return false;

  // The window as EncodeRun sets it up: spaces, then the look-ahead; the
  // zero-filled rest is what the coder's arrays hold.
  std::memset(w.Window, FillByte, InitialFill);
  std::memset(w.Window + InitialFill, 0, sizeof w.Window - InitialFill);
  const uint64_t lookahead = std::min<uint64_t>(available, MaxMatch);
  for (std::size_t k = 0; k < lookahead; ++k) w.Window[InitialFill + k] = s.Input[k];
  for (int i = RootSlot; i < RootSlot + 256; ++i) w.Right[i] = NilNode;
  for (int i = 0; i <= WindowSize; ++i) w.Parent[i] = NilNode;

  const TTrees t(w.Left, w.Right, w.Parent, w.Window);
  const uint8_t* const owner = s.Owner;
  const uint8_t* const input = s.Input.get();
  uint32_t* const results = s.Results.get();
  const uint64_t mask = s.Mask;
  TMatch m{0, 0};
  if (owner[FillByte] == self) {
    for (int p = InitialFill - 1; p >= InitialFill - MaxMatch; --p)
      TreeInsert<TLinkBy::CompareAgain>(t, p, m);
  }
  if (ended && available == 0) return true;  // the coder sends its lone literal alone
  if (owner[w.Window[InitialFill]] == self) {
    TreeInsert<TLinkBy::CompareAgain>(t, InitialFill, m);
    results[0] = PackedMatch(m, ended ? available : MaxMatch);
  }

  uint64_t g = 1;
  for (;;) {
    if (!WaitFor(s, [&] {
          look();
          return ended || available > g + MaxMatch - 1;
        }))
      return false;
    if (s.Stop.load(std::memory_order_relaxed)) return false;
    // While the input lasts, offset g stores byte g + 59; the last 59
    // offsets store nothing and their keys keep the ring's older bytes.
    const uint64_t end = std::min(ended ? available : available - (MaxMatch - 1), g + ReportEvery);
    const uint64_t storeEnd =
        std::min(end, ended && available < MaxMatch - 1 ? 0 : available - (MaxMatch - 1));
    for (; g < storeEnd; ++g) {
      const int fill = static_cast<int>((g - 1) & (WindowSize - 1));  // ring(g + 59)
      TreeDelete(t, fill);
      const uint8_t byte = input[(g + MaxMatch - 1) & mask];
      w.Window[fill] = byte;
      if (fill < MaxMatch - 1) w.Window[fill + WindowSize] = byte;
      const int current = static_cast<int>((g + InitialFill) & (WindowSize - 1));
      if (owner[w.Window[current]] == self) {
        TreeInsert<TLinkBy::CompareAgain>(t, current, m);
        results[g & mask] = PackedMatch(m, MaxMatch);
      }
    }
    for (; g < end; ++g) {
      TreeDelete(t, static_cast<int>((g - 1) & (WindowSize - 1)));
      const int current = static_cast<int>((g + InitialFill) & (WindowSize - 1));
      if (owner[w.Window[current]] == self) {
        TreeInsert<TLinkBy::CompareAgain>(t, current, m);
        results[g & mask] = PackedMatch(m, available - g);
      }
    }
    w.Done.store(g, std::memory_order_release);
    s.ProgressSignal.Raise();
    if (ended && g >= available) return true;
  }
}

bool RunSharePlain(TShared& s, TMatchThread& w, uint8_t self) {
  return RunShareBody(s, w, self);
}

#ifdef VANTREL_LZCNT_DISPATCH
VANTREL_TARGET_LZCNT bool RunShareLzcnt(TShared& s, TMatchThread& w, uint8_t self) {
  return RunShareBody(s, w, self);
}
#endif

bool RunShare(TShared& s, TMatchThread& w, uint8_t self) {
#ifdef VANTREL_LZCNT_DISPATCH
  if (HasLzcnt()) return RunShareLzcnt(s, w, self);
#endif
  return RunSharePlain(s, w, self);
}

// The threads take the shares in the order they begin to run, the heaviest
// first, and one that has finished takes a share no thread has begun: on a
// busy machine a new thread can begin milliseconds late. Measured at 4 and 8
// threads: the first thread started began 0.8 to 2.6 ms after the others on
// alice29.txt, and the last 1.6 ms after the rest on geo.protodata, whose
// run otherwise takes 2 ms. A share can be taken late only while the ring
// still holds the input from its start: until it is taken, its progress
// holds the coder, and so the reads, at the first offset it owns.
void RunMatchThread(TShared& s, TMatchThread* const* shares, unsigned count) {
  for (;;) {
    const unsigned self = s.Arrived.fetch_add(1, std::memory_order_relaxed);
    if (self >= count || !RunShare(s, *shares[self], static_cast<uint8_t>(self))) return;
  }
}

// Gives each first byte to a thread: heaviest first, each to the thread with
// the least work so far. A position's work grows with the depth of its tree,
// about the logarithm of the tree's share of the window.
void AssignBytes(const uint8_t* data, uint64_t size, unsigned threads, uint8_t owner[256]) {
  uint64_t count[256] = {};
  for (uint64_t i = 0; i < size; ++i) ++count[data[i]];
  count[FillByte] += MaxMatch;  // the primed positions
  double weight[256];
  int order[256];
  for (int b = 0; b < 256; ++b) {
    const double share = static_cast<double>(count[b]) * WindowSize / static_cast<double>(size + 1);
    weight[b] = static_cast<double>(count[b]) * (2 + std::log2(1 + share)) + 1e-3;
    order[b] = b;
  }
  std::stable_sort(order, order + 256, [&](int a, int b) { return weight[a] > weight[b]; });
  std::vector<double> load(threads, 0.0);
  for (const int b : order) {
    const auto least = std::min_element(load.begin(), load.end()) - load.begin();
    owner[b] = static_cast<uint8_t>(least);
    load[static_cast<std::size_t>(least)] += weight[b];
  }
}

// A source that first gives back the bytes already read from `Next`.
struct TReplay {
  TReadEvent Next;
  const uint8_t* Data;
  uint64_t Left;
  bool Ended;  // Next has said there is no more
};

int32_t ReplayRead(void* owner, uint8_t* buffer, int32_t count) {
  auto& r = *static_cast<TReplay*>(owner);
  if (r.Left == 0) return r.Ended ? 0 : r.Next(buffer, count);
  const auto n = static_cast<int32_t>(std::min<uint64_t>(r.Left, static_cast<uint64_t>(count)));
  std::memcpy(buffer, r.Data, static_cast<std::size_t>(n));
  r.Data += n;
  r.Left -= static_cast<uint64_t>(n);
  return n;
}

// Ends the match threads however the run ends.
class TThreadPool {
 public:
  TThreadPool(TShared& s, const TThreadStart& start) : s_(s), start_(start) {}
  ~TThreadPool() { Stop(); }
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Starts up to `count` threads; fewer when the system refuses more, and then
  // some shares have no thread.
  void Start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      states_.push_back(std::make_unique<TMatchThread>());
      shares_.push_back(states_.back().get());
    }
    threads_.reserve(count);
    try {
      for (unsigned i = 0; i < count; ++i) {
        TMatchThread* const* const shares = shares_.data();
        threads_.push_back(start_([this, shares, count] { RunMatchThread(s_, shares, count); }));
      }
    } catch (const std::system_error&) {
      // Size() tells the caller how many there are.
    }
  }
  unsigned Size() const { return static_cast<unsigned>(threads_.size()); }
  // Ends and joins the threads; Start may follow.
  void Stop() {
    s_.Stop.store(true, std::memory_order_release);
    s_.InputSignal.Raise();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    states_.clear();
    shares_.clear();
    s_.Stop.store(false, std::memory_order_release);
    s_.Arrived.store(0, std::memory_order_relaxed);
  }
  TMatchThread& State(unsigned i) { return *states_[i]; }

 private:
  TShared& s_;
  const TThreadStart& start_;
  std::vector<std::unique_ptr<TMatchThread>> states_;
  std::vector<TMatchThread*> shares_;  // fixed before the first thread starts
  std::vector<std::thread> threads_;
};

}  // namespace

std::thread StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

unsigned MatchThreads(unsigned requested) {
  if (requested != 0) return std::min(requested, MaxThreads);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, vantrel::MaxUsefulThreads);
}

void EncodeRunThreaded(TCoder& c, unsigned threads, std::optional<uint64_t> size,
                       const TThreadStart& start) {
  // The size first: counting the cores reads a system file, which cost a
  // pack of 4 KiB with threads = 0 about 4 % of its time.
  if (size && *size < MinThreadedSize) {
    EncodeRun(c);
    return;
  }
  threads = MatchThreads(threads);
  if (threads <= 1) {
    EncodeRun(c);
    return;
  }
  uint64_t ring = MaxRing;
  if (size) {
    ring = std::clamp(std::bit_ceil(*size + 1), MinRing, MaxRing);
    threads = static_cast<unsigned>(
        std::min<uint64_t>(threads, std::max<uint64_t>(2, *size / BytesPerThread)));
  }
  TShared s(ring);
  uint8_t* const input = s.Input.get();
  const uint32_t* const results = s.Results.get();
  const uint64_t mask = s.Mask;

  uint64_t available = 0;
  bool ended = false;
  // Reads one block into the ring where `floor` (the oldest offset any thread
  // still needs) allows; false when the ring is full.
  auto readMore = [&](uint64_t floor) {
    const uint64_t limit = floor + ring;
    if (available >= limit) return false;
    const uint64_t at = available & mask;
    const uint64_t count = std::min({ReadBlock, limit - available, ring - at});
    const int32_t got = c.OnRead(input + at, static_cast<int32_t>(count));
    if (got > 0) {
      available += static_cast<uint64_t>(got);
      s.Available.store(available, std::memory_order_release);
    } else {
      ended = true;
      s.Ended.store(true, std::memory_order_release);
    }
    s.InputSignal.Raise();
    return true;
  };

  // Owners are set before any thread starts, so that each begins at once
  // rather than all waiting for the last start and for the sample.
  const uint64_t sample = std::min(ring, SampleSize);
  while (!ended && available < sample) readMore(0);
  TThreadPool pool(s, start);
  for (;;) {
    AssignBytes(input, available, threads, s.Owner);
    pool.Start(threads);
    if (pool.Size() == threads) break;
    // The system refused some threads after others had started on a plan
    // that counted on them: start again with the threads there were.
    threads = pool.Size();
    pool.Stop();
    if (threads == 0) {
      // Not one thread: the single-thread encoder, on the bytes read so far
      // and then the rest of the source.
      TReplay replay{c.OnRead, input, available, ended};
      c.OnRead = TReadEvent{ReplayRead, &replay};
      EncodeRun(c);
      c.OnRead = replay.Next;
      return;
    }
  }
  const unsigned workers = threads;

  InitTables(c);
  InitModel(c);

  TEncoder e(c);
  if (ended && available == 0) e.SendToken(0, 0);  // as EncodeRun: one literal of the zeroed window
  uint64_t o = 0;
  uint64_t seen[MaxThreads] = {};
  for (;;) {
    const uint32_t mark = s.ProgressSignal.Value();
    bool moved = false;
    // A read may wait for the source: only while the match threads are
    // short of input, so that coding does not stall behind a slow pipe.
    if (!ended) {
      uint64_t slowest = UINT64_MAX;
      for (unsigned i = 0; i < workers; ++i) {
        slowest = std::min(slowest, pool.State(i).Done.load(std::memory_order_acquire));
      }
      if (slowest == UINT64_MAX || available - std::min(slowest, available) < ReadAhead) {
        moved = readMore(std::min(o, slowest));
      }
    }
    const uint64_t stop = o + CodeBudget;
    while (o < stop && o < available) {
      const uint8_t byte = input[o & mask];
      const unsigned owner = s.Owner[byte];
      if (o >= seen[owner]) {
        seen[owner] = pool.State(owner).Done.load(std::memory_order_acquire);
        if (o >= seen[owner]) break;
      }
      const uint32_t r = results[o & mask];
      if (r == 0) {
        e.SendToken(byte, 0);
        ++o;
      } else {
        e.SendToken(static_cast<uint16_t>((r >> 12) + 253), static_cast<int>(r & 4095));
        o += r >> 12;
      }
      moved = true;
    }
    if (ended && o >= available) break;
    if (!moved) s.ProgressSignal.WaitPast(mark, CoderSpins);
  }

  e.Sync();
  FlushBits(c);
  StoreBytes(c, nullptr, 0);
  FreeTables(c);
}

}  // namespace vantrel::detail
