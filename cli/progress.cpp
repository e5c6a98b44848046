/*
 * Counts the bytes a run has gone through and shows them as a single status line on the console.
 * Advance adds to atomic counters, and the thread that wins the exchange on nextDraw_ builds the
 * text with Line and hands it to Console. The names of files in flight sit in a map of their own
 * under filesMutex_, filled by Started and emptied by Stopped. The counters run on even when
 * drawing is disabled.
 */
#include "progress.h"

#include <cstdio>

#include "platform.h"

namespace vantrel::cli {

namespace {

constexpr std::chrono::milliseconds FirstDrawDelay{1000};
constexpr std::chrono::milliseconds DrawInterval{250};

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Duration(double seconds) {
  // Rounds to the nearest second before splitting, so that 3599.6 becomes 3600 and prints as
  // 1:00:00, not as 60 minutes.
  const auto total = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
  }
  return text;
}

}  // namespace

Progress::Progress(Console& console, bool enabled, bool immediate)
    : console_(console),
      enabled_(enabled),
      start_(Clock::now()),
      delay_(immediate ? Clock::duration::zero() : Clock::duration(FirstDrawDelay)),
      nextDraw_(delay_.count()) {}

void Progress::AddWork(std::uint64_t bytes) {
  total_ += bytes;
}

void Progress::Advance(std::uint64_t bytes) {
  const std::uint64_t done = done_ += bytes;
  if (!enabled_) return;
  const Clock::rep now = (Clock::now() - start_).count();
  // The exchange below succeeds only while nextDraw_ still holds this value. The next draw is
  // counted from now, not from the time that was due, so a long pause is not followed by a burst
  // of draws.
  Clock::rep next = nextDraw_.load();
  if (now < next) return;
  // One thread draws; the others go on with their work.
  if (!nextDraw_.compare_exchange_strong(next, now + Clock::duration(DrawInterval).count())) return;
  const double seconds = std::chrono::duration<double>(Clock::duration(now)).count();
  std::string name;
  std::size_t others = 0;
  {
    std::lock_guard lock(filesMutex_);
    // The lowest token is the file in flight longest: with tokens 3, 5 and 6 the line names file 3
    // and adds (+2).
    if (started_ > 1 && !inFlight_.empty()) {
      name = inFlight_.begin()->second;
      others = inFlight_.size() - 1;
    }
  }
  std::string line = Line(done, total_.load(), unknown_.load() == 0, seconds, name, others);
  // A line that wraps could not be erased.
  const int width = platform::TerminalWidth();
  if (width > 1 && line.size() >= static_cast<std::size_t>(width)) {
    line.resize(static_cast<std::size_t>(width - 1));
  }
  console_.TryShowStatus(line);
}

std::uint64_t Progress::Started(const std::string& name) {
  std::lock_guard lock(filesMutex_);
  const std::uint64_t token = ++started_;
  if (enabled_) inFlight_.emplace(token, name);
  return token;
}

void Progress::Stopped(std::uint64_t token) {
  std::lock_guard lock(filesMutex_);
  inFlight_.erase(token);
}

// Belongs after the last Advance, which could otherwise draw the line again.
void Progress::Finish() {
  if (enabled_) console_.ClearStatus();
}

std::string Progress::Line(std::uint64_t done, std::uint64_t total, bool totalKnown, double seconds,
                           const std::string& name, std::size_t others) {
  // The file comes last: a line cut to the terminal's width keeps the figures.
  std::string file;
  if (!name.empty()) {
    file = "  " + QuoteName(name);
    if (others > 0) file += " (+" + std::to_string(others) + ")";
  }
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char speed[32];
  std::snprintf(speed, sizeof speed, "%.1f MB/s", rate / 1e6);
  // With done above total, the unsigned total - done below would wrap to a huge time left.
  if (!totalKnown || total == 0 || done > total) {
    return Megabytes(done) + "  " + speed + file;
  }
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%",
                100.0 * static_cast<double>(done) / static_cast<double>(total));
  std::string line =
      std::string(percent) + "  " + Megabytes(done) + " of " + Megabytes(total) + "  " + speed;
  // 50 MB of 200 MB done in 10 s is 5 MB/s, so the other 150 MB give 0:30 left.
  if (rate > 0) line += "  " + Duration(static_cast<double>(total - done) / rate) + " left";
  return line + file;
}

}  // namespace vantrel::cli
