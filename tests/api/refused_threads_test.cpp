// Packing with threads when the system refuses some or all of them: the run
// starts again with the threads it got, or packs on the calling thread, and
// either way writes the bytes and reports the Result of a one-thread run,
// keeps the progress and cancel contracts and leaves no thread running.
// Refusals come from the thread starter the encoder takes, on cue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "piece_streams.h"
#include "stream_run.h"
#include "test_files.h"
#include "threaded_encoder.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {
namespace {

// Starts threads as std::thread does, except those that `refuse` names by
// their 1-based call number, which fail as a system out of threads fails.
// Counts the threads whose body has not yet returned.
class RefusingStarter {
 public:
  explicit RefusingStarter(std::function<bool(unsigned)> refuse) : refuse_(std::move(refuse)) {}
  detail::TThreadStart Start() {
    return [this](std::function<void()> body) {
      if (refuse_(++calls_)) {
        ++refused_;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread refused");
      }
      running_.fetch_add(1);
      return std::thread([this, body = std::move(body)] {
        body();
        running_.fetch_sub(1);
      });
    };
  }
  unsigned Refused() const { return refused_; }
  int Running() const { return running_.load(); }

 private:
  std::function<bool(unsigned)> refuse_;
  unsigned calls_ = 0;
  unsigned refused_ = 0;
  std::atomic<int> running_{0};
};

struct Refusal {
  const char* name;
  std::function<bool(unsigned)> refuse;
};

// The runs below ask for 8 threads, and every source gets them: at least
// 64 KiB when its size is known.
const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> refusals = {
      {"the first of 8: none left", [](unsigned k) { return k == 1; }},
      {"the second of 8: one left", [](unsigned k) { return k == 2; }},
      {"the fourth of 8: three left", [](unsigned k) { return k == 4; }},
      {"the last of 8: seven left", [](unsigned k) { return k == 8; }},
      {"the fourth of 8, then the second of the three: one left",
       [](unsigned k) { return k == 4 || k == 6; }},
      {"the fourth of 8 and every one after: none left", [](unsigned k) { return k >= 4; }},
      {"all", [](unsigned) { return true; }},
  };
  return refusals;
}

struct Source {
  const char* name;  // a test name's suffix
  Bytes data;
  bool sized;
  std::size_t piece;  // the largest read it gives
};

// Text with random bytes amid it, longer than the 2 MiB ring.
Bytes PastTheRing() {
  Bytes data = SampleData(2'200'000, 21);
  const Bytes noise = RandomData(300'000, 22);
  data.insert(data.begin() + 900'000, noise.begin(), noise.end());
  return data;
}

// Known sizes get 8 threads from 64 KiB on; a stream of unknown size always.
const Source Sources[] = {
    {"KnownSizeReadWholeBeforeTheThreadsStart", SampleData(100'000, 23), true, 1 << 16},
    {"KnownSizePastTheFirstSampleWithinTheRing", SampleData(1'000'000, 24), true, 1 << 16},
    {"KnownSizePastTheRingReadInSegments", PastTheRing(), true, 1 << 16},
    {"UnknownSizeEmpty", {}, false, 4096},
    {"UnknownSizeAFewBytes", SampleData(1'000, 25), false, 4096},
    {"UnknownSizeReadInOddPieces", SampleData(700'000, 26), false, 5000},
    {"UnknownSizePastTheRing", PastTheRing(), false, 1 << 20},
};

PackOptions WithThreads(unsigned threads) {
  PackOptions options;
  options.threads = threads;
  return options;
}

struct Packed {
  Result result;
  Bytes bytes;
};

Packed PackOnOneThread(const Source& source, const PackOptions& options) {
  PieceReader reader(source.data, source.piece, PieceReader::Pieces::Varied, source.sized, 17);
  BytesWriter writer;
  Packed run{EncodeStream(reader, writer, options), {}};
  run.bytes = std::move(writer.bytes);
  return run;
}

Packed PackRefused(const Source& source, const PackOptions& options, RefusingStarter& starter) {
  PieceReader reader(source.data, source.piece, PieceReader::Pieces::Varied, source.sized, 17);
  BytesWriter writer;
  Packed run{detail::EncodeStreamWith(reader, writer, options, starter.Start()), {}};
  run.bytes = std::move(writer.bytes);
  return run;
}

void ExpectSameResult(const Result& actual, const Result& expected) {
  EXPECT_EQ(actual.status, expected.status) << actual.Message();
  EXPECT_EQ(actual.error, expected.error);
  EXPECT_EQ(actual.path, expected.path);
  EXPECT_EQ(actual.bytesRead, expected.bytesRead);
  EXPECT_EQ(actual.bytesWritten, expected.bytesWritten);
}

// One source per test, so that the large ones run side by side.
class RefusedThreadsOn : public ::testing::TestWithParam<Source> {};

void PrintTo(const Source& source, std::ostream* out) {
  *out << source.name;
}

TEST_P(RefusedThreadsOn, GiveTheBytesAndResultOfOneThread) {
  const Source& source = GetParam();
  const Packed expected = PackOnOneThread(source, WithThreads(1));
  ASSERT_TRUE(expected.result) << expected.result.Message();
  // The stream after the header of the whole packed file.
  const Bytes packed = Pack(source.data);
  ASSERT_EQ(expected.bytes, Bytes(packed.begin() + HeaderSize, packed.end()));
  for (const Refusal& refusal : Refusals()) {
    SCOPED_TRACE(refusal.name);
    RefusingStarter starter(refusal.refuse);
    const Packed run = PackRefused(source, WithThreads(8), starter);
    EXPECT_GT(starter.Refused(), 0u);
    EXPECT_EQ(starter.Running(), 0);
    ExpectSameResult(run.result, expected.result);
    EXPECT_EQ(run.bytes, expected.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, RefusedThreadsOn, ::testing::ValuesIn(Sources),
                         [](const auto& param) { return std::string(param.param.name); });

// A run with some threads refused and one with all of them, through the
// sources whose progress goes on while the threads run.
std::vector<Source> LongSources() {
  return {
      {"known size", SampleData(1'000'000, 31), true, 1 << 16},
      {"unknown size", SampleData(1'000'000, 32), false, 9000},
  };
}

const Refusal& SomeRefused() {
  return Refusals()[2];
}
const Refusal& AllRefused() {
  return Refusals().back();
}

TEST(RefusedThreads, ProgressRunsOnTheCallingThreadUpToTheWholeSource) {
  for (const Source& source : LongSources()) {
    for (const Refusal* refusal : {&SomeRefused(), &AllRefused()}) {
      SCOPED_TRACE(::testing::Message() << source.name << ", refused " << refusal->name);
      const auto caller = std::this_thread::get_id();
      bool elsewhere = false;
      std::uint64_t last = 0;
      PackOptions options = WithThreads(8);
      options.progress = [&](std::uint64_t done, std::uint64_t total) {
        elsewhere |= std::this_thread::get_id() != caller;
        EXPECT_EQ(total, source.sized ? source.data.size() : 0u);
        EXPECT_GT(done, last);
        last = done;
        return true;
      };
      RefusingStarter starter(refusal->refuse);
      const Packed run = PackRefused(source, options, starter);
      EXPECT_TRUE(run.result) << run.result.Message();
      EXPECT_FALSE(elsewhere);
      EXPECT_EQ(last, source.data.size());
      EXPECT_EQ(starter.Running(), 0);
    }
  }
}

// Canceled, or thrown out of, at the first report past `past` bytes: 0 and
// 100 000 while the first 256 KiB are read, before any thread starts, and
// 600 000 while they run.
constexpr std::uint64_t StopPoints[] = {0, 100'000, 600'000};

TEST(RefusedThreads, CancelStopsTheRunAtWhatWasReported) {
  for (const Source& source : LongSources()) {
    for (const Refusal* refusal : {&SomeRefused(), &AllRefused()}) {
      for (const std::uint64_t past : StopPoints) {
        SCOPED_TRACE(::testing::Message()
                     << source.name << ", refused " << refusal->name << ", canceled past " << past);
        std::uint64_t last = 0;
        PackOptions options = WithThreads(8);
        options.progress = [&](std::uint64_t done, std::uint64_t) {
          last = done;
          return done <= past;
        };
        RefusingStarter starter(refusal->refuse);
        const Packed run = PackRefused(source, options, starter);
        EXPECT_EQ(run.result.status, Status::Canceled);
        EXPECT_GT(last, past);
        EXPECT_LT(last, source.data.size());
        EXPECT_EQ(run.result.bytesRead, last);
        EXPECT_EQ(run.result.bytesWritten, run.bytes.size());
        EXPECT_EQ(starter.Running(), 0);
      }
    }
  }
}

TEST(RefusedThreads, ExceptionFromProgressPassesOutAndEndsTheThreads) {
  for (const Source& source : LongSources()) {
    for (const Refusal* refusal : {&SomeRefused(), &AllRefused()}) {
      for (const std::uint64_t past : StopPoints) {
        SCOPED_TRACE(::testing::Message()
                     << source.name << ", refused " << refusal->name << ", thrown past " << past);
        PackOptions options = WithThreads(8);
        options.progress = [&](std::uint64_t done, std::uint64_t) -> bool {
          if (done > past) throw std::runtime_error("stop here");
          return true;
        };
        RefusingStarter starter(refusal->refuse);
        EXPECT_THROW(PackRefused(source, options, starter), std::runtime_error);
        EXPECT_EQ(starter.Running(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::test
