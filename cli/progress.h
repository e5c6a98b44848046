// The progress line: percent done, bytes done and total, speed and time left
// over all the work of the run, a few times a second on standard error; in a
// run of several files, then the name of the one being worked on longest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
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

  // The file `name` is being worked on, until the returned token is given
  // back to Stopped; any thread.
  std::uint64_t Started(const std::string& name);
  void Stopped(std::uint64_t token);

  // The line for the given state (for display and for tests): `name`, when
  // not empty, is the file it ends with, and `others` the files in flight
  // beside it.
  static std::string Line(std::uint64_t done, std::uint64_t total, bool totalKnown, double seconds,
                          const std::string& name = {}, std::size_t others = 0);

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
  std::mutex filesMutex_;
  std::map<std::uint64_t, std::string> inFlight_;  // by token: the order they started in
  std::uint64_t started_ = 0;                      // files started in the run
};

}  // namespace vantrel::cli
