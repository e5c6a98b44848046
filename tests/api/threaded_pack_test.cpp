// Packing with threads writes exactly the bytes of packing on one thread,
// for every thread count, through memory (a known size) and through streams
// of unknown size read in odd pieces; cancels and exceptions end the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "corpus.h"
#include "piece_streams.h"
#include "test_files.h"
#include "vantrel/vantrel.h"

namespace vantrel::test {
namespace {

PackOptions WithThreads(unsigned threads) {
  PackOptions options;
  options.threads = threads;
  return options;
}

// The packed file through a stream of unknown size: the threaded path even
// for the smallest inputs.
Bytes PackThroughStream(const Bytes& data, unsigned threads, std::size_t piece, bool vary) {
  PieceReader reader(data, piece, vary ? PieceReader::Pieces::Varied : PieceReader::Pieces::Whole);
  BytesWriter writer;
  writer.bytes.resize(HeaderSize);
  WriteHeader(static_cast<std::uint32_t>(data.size()), writer.bytes.data());
  const Result result = EncodeStream(reader, writer, WithThreads(threads));
  EXPECT_TRUE(result) << result.Message();
  EXPECT_EQ(result.bytesRead, data.size());
  return writer.bytes;
}

Bytes Repeated(std::size_t size, std::uint8_t byte) {
  return Bytes(size, byte);
}

// Runs of a few bytes: long matches, equal keys replacing older nodes.
Bytes Runs(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const auto byte = static_cast<std::uint8_t>("\0 a\xff"[random() % 4]);
    out.insert(out.end(), 1 + random() % 200, byte);
  }
  out.resize(size);
  return out;
}

// Random bytes from an alphabet of `letters` symbols: few and many trees.
Bytes Alphabet(std::size_t size, unsigned letters, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random() % letters);
  return out;
}

struct EdgeCase {
  const char* name;
  Bytes data;
};

std::vector<EdgeCase> EdgeCases() {
  std::vector<EdgeCase> cases = {
      {"empty", {}},
      {"one byte", AsBytes("q")},
      {"one space, the primed byte", AsBytes(" ")},
      {"58 bytes, shorter than the look-ahead", SampleData(58)},
      {"59 bytes", SampleData(59)},
      {"60 bytes, the look-ahead", SampleData(60)},
      {"61 bytes", SampleData(61)},
      {"a window less a byte", SampleData(4095)},
      {"a window and a look-ahead", SampleData(4096 + 60)},
      {"spaces, as the primed history", Repeated(70'000, ' ')},
      {"zeros, one tree of equal keys", Repeated(70'000, 0)},
      {"runs of four bytes", Runs(200'000, 3)},
      {"two letters", Alphabet(100'000, 2, 4)},
      {"random bytes", RandomData(100'000)},
      {"text", SampleData(300'000)},
  };
  // Just past the first read-ahead block, past the sample that assigns the
  // bytes to threads, and a known size that fills the smallest ring, read
  // whole before the threads start.
  for (const std::size_t size :
       {65'536u, 65'537u, 65'536u + 59u, 131'071u, 131'072u, 262'144u, 262'145u}) {
    cases.push_back({"text at a block edge", SampleData(size, static_cast<std::uint32_t>(size))});
  }
  return cases;
}

TEST(ThreadedPack, EdgeInputsGiveTheSingleThreadBytes) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.data.size());
    const Bytes expected = Pack(c.data);
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(Pack(c.data, WithThreads(threads)), expected);
      EXPECT_EQ(PackThroughStream(c.data, threads, 4096, false), expected);
    }
  }
}

TEST(ThreadedPack, RandomInputsAndReadSizesGiveTheSingleThreadBytes) {
  std::mt19937 random(11);
  for (int round = 0; round < 12; ++round) {
    const std::size_t size = random() % 150'000;
    const auto letters = static_cast<unsigned>(1 + random() % 256);
    const auto seed = static_cast<std::uint32_t>(random());
    const Bytes data = round % 3 == 0 ? SampleData(size, seed) : Alphabet(size, letters, seed);
    const auto threads = static_cast<unsigned>(2 + random() % 15);
    const std::size_t piece = 1 + random() % 9000;
    SCOPED_TRACE(::testing::Message() << "size " << size << ", " << letters << " letters, "
                                      << threads << " threads, reads up to " << piece);
    EXPECT_EQ(PackThroughStream(data, threads, piece, true), Pack(data));
  }
}

// Longer than the 2 MiB ring, so that input and matches wrap around in it.
TEST(ThreadedPack, InputLongerThanTheRingGivesTheSingleThreadBytes) {
  Bytes data = SampleData(2'500'000, 9);
  const Bytes noise = RandomData(600'000, 10);
  data.insert(data.begin() + 1'000'000, noise.begin(), noise.end());
  const Bytes expected = Pack(data);
  EXPECT_EQ(Pack(data, WithThreads(4)), expected);
  EXPECT_EQ(PackThroughStream(data, 0, 1 << 20, true), expected);
}

TEST(ThreadedPack, CorpusFilesGiveTheSingleThreadBytesAtEveryThreadCount) {
  VANTREL_NEED_CORPUS();
  const std::filesystem::path dir = vantrel::test::CorpusDir();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes data = ReadFile(entry.path().string());
    const Bytes expected = Pack(data);
    for (const unsigned threads : {0u, 2u, 5u, 8u, 16u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(Pack(data, WithThreads(threads)), expected);
    }
  }
}

TEST(ThreadedPack, ProgressRunsOnTheCallingThreadAndCancelStops) {
  const Bytes data = SampleData(1'000'000, 2);
  const auto caller = std::this_thread::get_id();
  int calls = 0;
  bool elsewhere = false;
  std::uint64_t last = 0;
  PackOptions options = WithThreads(4);
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    elsewhere |= std::this_thread::get_id() != caller;
    EXPECT_EQ(total, data.size());
    EXPECT_GT(done, last);
    last = done;
    return ++calls < 3;
  };
  EXPECT_TRUE(Pack(data, options).empty());
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(elsewhere);

  PieceReader reader(data, 1 << 16);
  BytesWriter writer;
  calls = 0;
  last = 0;
  options.progress = [&](std::uint64_t done, std::uint64_t) {
    last = done;
    return ++calls < 2;
  };
  const Result result = EncodeStream(reader, writer, options);
  EXPECT_EQ(result.status, Status::Canceled);
  EXPECT_EQ(result.bytesRead, last);
}

TEST(ThreadedPack, ExceptionFromProgressPassesOutAndEndsTheThreads) {
  const Bytes data = SampleData(600'000, 3);
  for (const int after : {1, 4}) {
    PackOptions options = WithThreads(8);
    int calls = 0;
    options.progress = [&](std::uint64_t, std::uint64_t) -> bool {
      if (++calls == after) throw std::runtime_error("stop here");
      return true;
    };
    EXPECT_THROW(Pack(data, options), std::runtime_error);
  }
}

}  // namespace
}  // namespace vantrel::test
