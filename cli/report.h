// Messages to the user. Console owns standard error: whole messages, the
// progress line that they erase, and the y/n question. Reporter keeps each
// input's messages until every earlier input's are out, so that parallel work
// still reports one whole message per file, in input order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "vantrel/files.h"

namespace vantrel::cli {

class Console {
 public:
  // Writes `text` (whole lines) to standard error, above the progress line.
  void Write(const std::string& text);
  // Shows `line` as the progress line, unless standard error is busy.
  void TryShowStatus(const std::string& line);
  void ClearStatus();
  // Asks on standard error and reads the answer from standard input (a
  // terminal): true for an answer that begins with 'y' or 'Y'.
  bool Ask(const std::string& question);

 private:
  void EraseStatus();  // with mutex_ held
  std::mutex mutex_;
  std::size_t statusWidth_ = 0;
};

// Standard input's and output's names in messages.
inline constexpr const char* StdinLabel = "(stdin)";
inline constexpr const char* StdoutLabel = "(stdout)";

// How a file's processing ended; the worst one sets the exit status.
enum class Severity { Ok = 0, Warning = 2, Error = 1 };

// A file name as messages show it: as it is, unless it holds control
// characters (or bytes that are no UTF-8), which could forge a message or
// retitle the terminal; then quoted for the shell, as GNU coreutils quote names
// in their diagnostics: 'a'$'\n''b'.
std::string QuoteName(const std::string& name);

// "vantrel: NAME: reason\n", the name quoted as QuoteName does.
std::string MessageLine(const std::string& name, const std::string& reason);

// Flushes standard output: "" when all that was written got there, else
// the reason, for a message about (stdout).
std::string StandardOutputFailure();

// "64.1%": the share of the unpacked size that packing saved.
std::string Ratio(std::uint64_t packed, std::uint64_t unpacked);

// A whole header that announces more than the bytes after it can hold: the
// header cannot tell a file that is not packed from one cut short.
inline constexpr const char* NotPackedOrTruncated = "not a packed file, or it is truncated";

// "ignored N bytes after the packed data".
std::string TrailingReason(std::uint64_t bytes);

struct Outcome {
  Severity severity = Severity::Ok;
  std::string text;  // whole lines for standard error, maybe empty

  void Note(const std::string& line) { text += line + "\n"; }
  void Warning(const std::string& name, const std::string& reason, bool quiet);
  void Error(const std::string& name, const std::string& reason);
  // A library call's failure, under the name it reports, or else `label`.
  // `inputBytes`: what the input held, as far as known; a whole header that
  // its bytes cannot satisfy may be a file cut short rather than no packed file.
  void Failed(const std::string& label, const Result& result, std::uint64_t inputBytes = 0);
};

class Reporter {
 public:
  explicit Reporter(Console& console) : console_(console) {}

  // A place for the next input's outcome, in input order.
  std::size_t Open();
  // Records a slot's outcome; any thread.
  void Complete(std::size_t slot, Outcome outcome);
  // Writes the outcomes whose turn has come.
  void Flush();
  // Waits for every open slot, writing outcomes as they arrive.
  void FlushAll();
  // 0, or 1 after any error, else 2 after any warning.
  int ExitStatus() const;

 private:
  struct Slot {
    bool done = false;
    Outcome outcome;
  };
  Console& console_;
  mutable std::mutex mutex_;
  std::mutex flushMutex_;  // keeps two flushes from interleaving
  std::condition_variable completed_;
  std::deque<Slot> slots_;  // stable references while growing
  std::size_t written_ = 0;
  bool sawError_ = false;
  bool sawWarning_ = false;
};

}  // namespace vantrel::cli
