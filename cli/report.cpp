/*
 * Builds the texts a user sees and writes them to standard error in a steady order. Work is given
 * a slot by Reporter::Open, gathers its messages and severity in an Outcome, and hands that to
 * Complete from whichever thread ran it. Flush then passes the finished texts to Console in the
 * order the slots were opened. Console holds one mutex over messages, questions and the status
 * line, and erases that line before other text goes out. ExitStatus reflects only what has been
 * flushed, so it belongs after FlushAll.
 */
#include "report.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace vantrel::cli {

// Returns an empty string when all output went out, otherwise the reason. errno is cleared first
// so that a value left by some earlier call is not reported as the cause.
std::string StandardOutputFailure() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return "";
  // An earlier write failed and its errno is gone by now.
  if (flushed || error == 0) return "cannot write standard output";
  return std::generic_category().message(error);
}

void Console::Write(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  EraseStatus();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Console::TryShowStatus(const std::string& line) {
  // A thread that is working must not wait for a status line: if another one is writing, or Ask is
  // waiting for an answer, this draw is dropped.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // Carriage return and padding rather than terminal escapes: works on any
  // console and leaves no trace of a longer previous line.
  std::string text = "\r" + line;
  // If the previous line had 40 bytes and this one has 35, five spaces cover the rest.
  if (line.size() < statusWidth_) text.append(statusWidth_ - line.size(), ' ');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  statusWidth_ = line.size();
}

void Console::ClearStatus() {
  std::lock_guard lock(mutex_);
  EraseStatus();
}

// The caller holds mutex_. The two extra characters are the carriage returns at either end, which
// leave the cursor in the first column for the text that follows.
void Console::EraseStatus() {
  if (statusWidth_ == 0) return;
  std::string blank(statusWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  std::fwrite(blank.data(), 1, blank.size(), stderr);
  std::fflush(stderr);
  statusWidth_ = 0;
}

// The mutex stays held until the answer is read, so no message or status line lands between
// question and answer. Only the first character counts; end of input or a read error means no.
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

namespace {

// Bytes of the UTF-8 character at `at` that a terminal shows as text; 0 for
// a control character (C0, DEL, C1) or a byte that starts no valid character.
std::size_t PrintableLength(const std::string& s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x20 || lead == 0x7f) return 0;
  if (lead < 0x80) return 1;
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms and get 0. Those above 0xf4 get 3
  // here and are refused on the next line.
  std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || at + length > s.size()) return 0;
  std::uint32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  // The smallest code that needs each length, indexed by length. The bytes e0 80 af decode to
  // 0x2f, below 0x800, and are refused as overlong.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code >= 0x80 && code <= 0x9f) return 0;  // C1 controls, such as CSI
  return length;
}

std::string Escaped(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      break;
  }
  char octal[5];
  std::snprintf(octal, sizeof octal, "\\%03o", c);
  return octal;
}

}  // namespace

// A name that is printable throughout comes back unchanged, spaces and quotes included. Otherwise
// a, newline, b becomes 'a'$'\n''b'.
std::string QuoteName(const std::string& name) {
  bool plain = true;
  for (std::size_t at = 0; at < name.size() && plain;) {
    const std::size_t n = PrintableLength(name, at);
    plain = n > 0;
    at += n;
  }
  if (plain) return name;
  // Printable runs in '...', the rest in $'...', side by side: the shell
  // reads the whole as the one name.
  std::string quoted = "'";
  bool inEscapes = false;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t n = PrintableLength(name, at);
    if (n == 0) {
      if (!inEscapes) quoted += "'$'";
      inEscapes = true;
      quoted += Escaped(static_cast<unsigned char>(name[at]));
      // Moves on by a single byte, so a valid character right after a stray byte is still
      // recognized.
      ++at;
      continue;
    }
    if (inEscapes) quoted += "''";
    inEscapes = false;
    // A single quote cannot stand inside '...': the run is closed, an escaped quote added and a
    // new run opened.
    if (name[at] == '\'') {
      quoted += "'\\''";
    } else {
      quoted.append(name, at, n);
    }
    at += n;
  }
  quoted += "'";
  return quoted;
}

std::string MessageLine(const std::string& name, const std::string& reason) {
  return "vantrel: " + QuoteName(name) + ": " + reason + "\n";
}

// The share saved, not the share left: 30 bytes packed from 120 give 75.0%, and 110 from 100 give
// -10.0%.
std::string Ratio(std::uint64_t packed, std::uint64_t unpacked) {
  double saved = unpacked == 0
                     ? 0.0
                     : 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(unpacked));
  if (saved > -0.05 && saved < 0.05) saved = 0.0;  // no "-0.0%"
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

std::string TrailingReason(std::uint64_t bytes) {
  return "ignored " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         " after the packed data";
}

// An earlier error is not lowered to a warning. Quiet drops only the text; the severity still
// reaches the exit status.
void Outcome::Warning(const std::string& name, const std::string& reason, bool quiet) {
  if (severity == Severity::Ok) severity = Severity::Warning;
  if (!quiet) text += MessageLine(name, reason);
}

void Outcome::Error(const std::string& name, const std::string& reason) {
  severity = Severity::Error;
  text += MessageLine(name, reason);
}

void Outcome::Failed(const std::string& label, const Result& result, std::uint64_t inputBytes) {
  const std::string& name = result.path.empty() ? label : result.path;
  // Something appeared at the output's name while it was written.
  if (result.status == Status::DestUnwritable && result.error == std::errc::file_exists)
    return Error(name, "already exists; use -f to overwrite");
  // An input shorter than a header skips this wording and gets the general one below.
  if (result.status == Status::NotPacked && inputBytes >= HeaderSize)
    return Error(name, NotPackedOrTruncated);
  Error(name, result.error ? result.error.message() : Describe(result.status));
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

// flushMutex_ is held through the write, so that two threads flushing at once cannot swap their
// texts; mutex_ is released before it, so that Complete does not wait for the terminal. With slots
// 0 and 2 done and 1 still open, only 0 is written.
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

// Each slot opened must be completed, even after a failure, or this waits forever.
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
