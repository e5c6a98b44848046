#include "report.h"

#include <cstdio>

namespace vantrel::cli {

void Console::Write(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  EraseStatus();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Console::TryShowStatus(const std::string& line) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // Carriage return and padding rather than terminal escapes: works on any
  // console and leaves no trace of a longer previous line.
  std::string text = "\r" + line;
  if (line.size() < statusWidth_) text.append(statusWidth_ - line.size(), ' ');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  statusWidth_ = line.size();
}

void Console::ClearStatus() {
  std::lock_guard lock(mutex_);
  EraseStatus();
}

void Console::EraseStatus() {
  if (statusWidth_ == 0) return;
  std::string blank(statusWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  std::fwrite(blank.data(), 1, blank.size(), stderr);
  std::fflush(stderr);
  statusWidth_ = 0;
}

bool Console::Ask(const std::string& question) {
  std::lock_guard lock(mutex_);
  EraseStatus();
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  char answer[64];
  if (!std::fgets(answer, sizeof answer, stdin)) {
    std::fputc('\n', stderr);
    return false;
  }
  return answer[0] == 'y' || answer[0] == 'Y';
}

std::string MessageLine(const std::string& name, const std::string& reason) {
  return "vantrel: " + name + ": " + reason + "\n";
}

void Outcome::Warning(const std::string& name, const std::string& reason, bool quiet) {
  if (severity == Severity::Ok) severity = Severity::Warning;
  if (!quiet) text += MessageLine(name, reason);
}

void Outcome::Error(const std::string& name, const std::string& reason) {
  severity = Severity::Error;
  text += MessageLine(name, reason);
}

std::size_t Reporter::Open() {
  std::lock_guard lock(mutex_);
  slots_.emplace_back();
  return slots_.size() - 1;
}

void Reporter::Complete(std::size_t slot, Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    slots_[slot].outcome = std::move(outcome);
    slots_[slot].done = true;
  }
  completed_.notify_all();
}

void Reporter::Flush() {
  std::lock_guard flushLock(flushMutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    while (written_ < slots_.size() && slots_[written_].done) {
      Outcome& outcome = slots_[written_].outcome;
      if (outcome.severity == Severity::Error) sawError_ = true;
      if (outcome.severity == Severity::Warning) sawWarning_ = true;
      text += outcome.text;
      outcome.text.clear();
      ++written_;
    }
  }
  console_.Write(text);
}

void Reporter::FlushAll() {
  for (;;) {
    Flush();
    std::unique_lock lock(mutex_);
    if (written_ == slots_.size()) return;
    completed_.wait(lock, [&] { return slots_[written_].done; });
  }
}

int Reporter::ExitStatus() const {
  std::lock_guard lock(mutex_);
  if (sawError_) return 1;
  if (sawWarning_) return 2;
  return 0;
}

}  // namespace vantrel::cli
