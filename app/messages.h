// What the window and the web page say to a person, in one place: the first
// line of an error in plain words, the details below it, and the status
// line's parts. Plain C++ on the library's Result: the page gets the same
// words through its WebAssembly module (web/glue.cpp).
#pragma once

#include <vantrel/vantrel.h>

#include <cstdint>
#include <string>

namespace vantrel::app {

enum class Operation { Compress, Decompress };

// An error for a message box: a short headline naming the file and what went
// wrong, and lines of details (the folder, the reason, what was kept).
struct UserMessage {
  std::string headline;  // "report.txt is not a packed file, or it is incomplete."
  std::string details;   // lines joined by '\n'
  // The technical reason, for "Show details" where a platform's box has it:
  // the library's words with the full path, the system's error code, counts.
  std::string technical;
};

// The message for a failed operation from `source` into `dest` (full paths).
UserMessage FailureMessage(Operation operation, const Result& result, const std::string& source,
                           const std::string& dest);

// The About box: the program and its version, then what it does, its
// licence and where to read more.
UserMessage AboutMessage();

// The status line before anything has been done.
const char* StartHint();
// While the work runs: "compressing…", "decompressing…".
const char* WorkingWord(Operation operation);
// "Compressing", "Decompressing": the progress window's first word.
const char* ProgressVerb(Operation operation);
// The status line's outcome after a cancel, and after a failure.
const char* CanceledWord();
const char* FailedWord();
// The status line's outcome after success: "152,089 → 54,321 bytes", from
// counts already written in the user's locale.
std::string DoneWords(const std::string& bytesRead, const std::string& bytesWritten);

// The file name part of a path, and the folder part (empty for a bare name).
std::string BaseName(const std::string& path);
std::string FolderOf(const std::string& path);

// 152089 -> "152,089".
std::string GroupDigits(std::uint64_t value);
// Sizes for people: "512 bytes", "1.5 KB", "64.0 MB", "3.2 GB" (powers of 1000).
std::string ShortSize(std::uint64_t bytes);
// "5 s", "1 min 20 s", "2 h 5 min".
std::string ShortDuration(std::uint64_t seconds);

// The progress window's lines: "12.0 MB of 48.0 MB", and "9.5 MB/s · 4 s left"
// (empty until a rate is known).
std::string ProgressAmount(std::uint64_t done, std::uint64_t total);
std::string ProgressRate(std::uint64_t done, std::uint64_t total, double seconds);
// Both, as the progress window shows them: "12.0 MB of 48.0 MB · 9.5 MB/s · 4 s left".
std::string ProgressDetails(std::uint64_t done, std::uint64_t total, double seconds);

}  // namespace vantrel::app
