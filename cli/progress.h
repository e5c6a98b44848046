// The progress line: percent done, bytes done and total, speed and time left
// over all the work of the run, a few times a second on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "report.h"

namespace vantrel::cli {

class Progress {
 public:
  // `enabled` false: nothing is ever shown. `immediate` false: only once the
  // work has run for about a second, so that quick runs stay silent.
  Progress(Console& console, bool enabled, bool immediate);

  // Adds input bytes the run will go through.
  void AddWork(std::uint64_t bytes);
  // While some work's length is unknown (a pipe) no percent is shown.
  void BeginUnknown() { ++unknown_; }
  void EndUnknown() { --unknown_; }
  // Takes back `bytes` done: work that is gone over once more, as a pipe
  // copied aside is then packed, counts once in the total.
  void Rewind(std::uint64_t bytes) { done_ -= bytes; }
  // `bytes` more done; any thread. Draws the line when it is time.
  void Advance(std::uint64_t bytes);
  // Erases the line.
  void Finish();

  // The line for the given state (for display and for tests).
  static std::string Line(std::uint64_t done, std::uint64_t total, bool totalKnown, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  Console& console_;
  const bool enabled_;
  const Clock::time_point start_;
  const Clock::duration delay_;
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<int> unknown_{0};
  std::atomic<Clock::rep> nextDraw_;  // ticks since start_
};

}  // namespace vantrel::cli
