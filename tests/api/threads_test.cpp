// Separate coders are independent: eight threads packing and unpacking
// different inputs at once, in memory and through files, all get their bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_files.h"
#include "vantrel/files.h"

namespace vantrel::test {
namespace {

TEST(ThreadsTest, EightThreadsPackAndUnpackDifferentInputsAtOnce) {
  constexpr int Threads = 8;
  constexpr int Rounds = 3;
  ScratchDir dir;
  std::vector<Bytes> inputs;
  std::vector<Bytes> expected;
  for (int t = 0; t < Threads; ++t) {
    const auto seed = static_cast<std::uint32_t>(t + 1);
    // Gives each thread its own length, from 20,000 bytes for t = 0 to 75,433 for t = 7, so output
    // mixed up between threads cannot match.
    const std::size_t size = 20'000 + 7'919 * static_cast<std::size_t>(t);
    inputs.push_back(t % 2 ? RandomData(size, seed) : SampleData(size, seed));
    expected.push_back(Pack(inputs.back()));  // on one thread, for comparison
  }

  std::atomic<bool> go{false};
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<std::string> failures(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      std::string& failure = failures[static_cast<std::size_t>(t)];
      const Bytes& input = inputs[static_cast<std::size_t>(t)];
      std::string base = "t";
      base += std::to_string(t);
      const std::string name = dir / base;
      WriteFile(name, input);
      // A failure ends the loop after its round; within a round a later failure replaces the
      // earlier text.
      for (int round = 0; round < Rounds && failure.empty(); ++round) {
        const Bytes packed = Pack(input);
        Bytes restored;
        if (packed != expected[static_cast<std::size_t>(t)]) failure = "Pack differs";
        if (!Unpack(packed, restored) || restored != input) failure = "Unpack differs";
        if (const Result r = PackFile(name, name + ".pak"); !r) failure = r.Message();
        if (const Result r = UnpackFile(name + ".pak", name + ".upk"); !r) failure = r.Message();
        if (failure.empty() && ReadFile(name + ".upk") != input)
          failure = "file round trip differs";
      }
    });
  }
  // Releases the waiting threads together, so that early ones do not finish before the last is
  // created.
  go = true;
  // The joins make the threads' writes to `failures` visible here and must come before the checks.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << t;
  EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

}  // namespace
}  // namespace vantrel::test
