#include "messages.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace vantrel::app {

namespace {

// Both words must form their past tense with a plain "ed", because the default case of
// FailureMessage appends it.
std::string Verb(Operation operation) {
  return operation == Operation::Compress ? "compress" : "decompress";
}

// `text` with a capital and a full stop, or nothing.
std::string Sentence(std::string text) {
  if (text.empty()) return {};
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (text.back() != '.') text += '.';
  return text;
}

// The system's reason as a sentence, or nothing.
std::string Reason(const Result& result) {
  return result.error ? Sentence(result.error.message()) : std::string();
}

void AddLine(std::string& lines, const std::string& line) {
  if (line.empty()) return;
  // The break goes before a line, not after it, so the text never ends in an empty line.
  if (!lines.empty()) lines += '\n';
  lines += line;
}

std::string InFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  return folder.empty() ? std::string() : "Folder: " + folder;
}

}  // namespace

std::string BaseName(const std::string& path) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("\\/");
#else
  const std::size_t cut = path.rfind('/');
#endif
  // A path that ends in a separator gives an empty name, as "/" does; SetStatus then shows the
  // folder path itself.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("\\/");
#else
  const std::size_t cut = path.rfind('/');
#endif
  if (cut == std::string::npos) return {};
  // For "/report.txt" the separator is kept, so the root comes back as "/" and stays distinct from
  // the empty result of a bare name.
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

UserMessage FailureMessage(Operation operation, const Result& result, const std::string& source,
                           const std::string& dest) {
  const std::string sourceName = BaseName(source);
  const std::string destName = BaseName(dest);
  UserMessage message;
  std::string& details = message.details;
  switch (result.status) {
    case Status::SourceUnreadable:
      message.headline = sourceName + " could not be read.";
      AddLine(details, InFolder(source));
      AddLine(details, Reason(result));
      break;
    case Status::DestUnwritable:
      message.headline = destName + " could not be written.";
      AddLine(details, InFolder(dest));
      AddLine(details, Reason(result));
      break;
    case Status::SameFile:
      message.headline = sourceName + " would be written over itself.";
      AddLine(details, InFolder(source));
      AddLine(details, "Its " +
                           std::string(operation == Operation::Compress ? "packed" : "unpacked") +
                           " file would get the same name. Rename it first.");
      break;
    case Status::SourceTooLarge:
      message.headline = sourceName + " is too large to pack.";
      AddLine(details, InFolder(source));
      AddLine(details, "A packed file holds less than 4 GiB (4,294,967,296 bytes).");
      break;
    case Status::NotPacked:
      message.headline = sourceName + " is not a packed file.";
      AddLine(details, InFolder(source));
      AddLine(details,
              "It is too short to be a packed file of the size its first four bytes give.");
      break;
    case Status::DataTruncated:
      message.headline = sourceName + " is not a packed file, or it is incomplete.";
      AddLine(details, InFolder(source));
      AddLine(details, "Its data ends before the size it begins with is restored.");
      break;
    case Status::CheckMismatch:
      message.headline = sourceName + " is damaged.";
      AddLine(details, InFolder(source));
      AddLine(details, "Its unpacked data does not match the check value stored with it.");
      break;
    case Status::OutOfMemory:
      message.headline =
          "There was not enough memory to " + Verb(operation) + " " + sourceName + ".";
      AddLine(details, InFolder(source));
      break;
    default:
      message.headline = sourceName + " could not be " + Verb(operation) + "ed.";
      AddLine(details, InFolder(source));
      AddLine(details, Sentence(Describe(result.status)));
      break;
  }
  // The file operations never leave a partial output or change an existing one.
  AddLine(details, "No file was changed.");
  AddLine(message.technical, result.Message());
  if (result.error) {
    AddLine(message.technical, std::string("System error ") + std::to_string(result.error.value()) +
                                   " (" + result.error.category().name() + ")");
  }
  AddLine(message.technical, "Bytes read: " + std::to_string(result.bytesRead) +
                                 ", written: " + std::to_string(result.bytesWritten));
  return message;
}

UserMessage AboutMessage() {
  UserMessage message;
  message.headline = std::string("Vantrel Demo ") + Version();
  AddLine(message.details, "Packs a file into a .pak file, or unpacks a .pak file.");
  AddLine(message.details, "Free software under the MIT License.");
#ifdef _WIN32
  AddLine(message.details, "More in README.txt, beside vantrel-demo.exe.");
#else
  AddLine(message.details,
          "More in its manual page (man vantrel-demo) and in the README of its source.");
#endif
  return message;
}

const char* StartHint() {
  return "Choose Compress or DeCompress, then a file.";
}

const char* WorkingWord(Operation operation) {
  return operation == Operation::Compress ? "compressing…" : "decompressing…";
}

const char* ProgressVerb(Operation operation) {
  return operation == Operation::Compress ? "Compressing" : "Decompressing";
}

const char* CanceledWord() {
  return "canceled";
}

const char* FailedWord() {
  return "failed";
}

std::string DoneWords(const std::string& bytesRead, const std::string& bytesWritten) {
  return bytesRead + " → " + bytesWritten + " bytes";
}

std::string GroupDigits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits still to come are a multiple of three: in 152089 that is at
    // index 3, with three left. Index 0 is excluded, or six digits would begin with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string ShortSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // The limit is 999.95, not 1000, because one decimal would round such a value up to "1000.0":
  // 999,949 bytes read "999.9 KB" and 999,950 read "1.0 MB". TB is the last unit, so larger values
  // just grow in it.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string ShortDuration(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  // Two units, the smaller left out when it is 0.
  const bool hours = seconds >= 3600;
  const std::uint64_t large = hours ? seconds / 3600 : seconds / 60;
  // With hours, leftover seconds are dropped, not rounded: 7,500 s gives "2 h 5 min", and 7,259 s
  // gives "2 h".
  const std::uint64_t small = hours ? seconds % 3600 / 60 : seconds % 60;
  std::string text = std::to_string(large);
  text += hours ? " h" : " min";
  if (small != 0) {
    text += ' ';
    text += std::to_string(small);
    text += hours ? " min" : " s";
  }
  return text;
}

std::string ProgressAmount(std::uint64_t done, std::uint64_t total) {
  return ShortSize(done) + " of " + ShortSize(total);
}

std::string ProgressRate(std::uint64_t done, std::uint64_t total, double seconds) {
  // Too early for a rate that means anything.
  if (seconds < 0.25 || done == 0) return {};
  // The average since the start, not the current speed. With done above zero the rate is too, so
  // it can be divided by below: 12,000,000 of 48,000,000 bytes in 3 s gives "4.0 MB/s · 9 s left".
  const double rate = static_cast<double>(done) / seconds;
  std::string text = ShortSize(static_cast<std::uint64_t>(rate)) + "/s";
  // The unsigned subtraction would wrap if done exceeded total, so the time is left out then.
  if (total > done) {
    const double left = static_cast<double>(total - done) / rate;
    // Rounded up, so unfinished work never shows "0 s left".
    text += " · " + ShortDuration(static_cast<std::uint64_t>(std::ceil(left))) + " left";
  }
  return text;
}

std::string ProgressDetails(std::uint64_t done, std::uint64_t total, double seconds) {
  const std::string rate = ProgressRate(done, total, seconds);
  return ProgressAmount(done, total) + (rate.empty() ? "" : " · " + rate);
}

}  // namespace vantrel::app
