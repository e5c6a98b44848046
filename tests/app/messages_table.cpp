// Prints the window's words as JSON, names and counts as placeholders, for
// the web tests: the page must show exactly these.
//   {"words": {...}, "messages": {"compress": {"5": {...}}, "decompress": {...}},
//    "progress": [{"done":..., "total":..., "seconds":..., "text":...}]}
#include <cstdio>
#include <string>

#include "messages.h"

using namespace vantrel::app;

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Messages(Operation operation) {
  std::string out = "{";
  // Every status a failure can have, and one the library never gives (a
  // page's worker that stopped), which takes the general words.
  for (int status = -1; status <= static_cast<int>(vantrel::Status::SizeLimitExceeded); ++status) {
    const auto value = static_cast<vantrel::Status>(status);
    if (value == vantrel::Status::Ok || value == vantrel::Status::Canceled) continue;
    vantrel::Result result;
    result.status = value;
    const UserMessage message = FailureMessage(operation, result, "{source}", "{dest}");
    if (out.size() > 1) out += ",";
    out += Quoted(std::to_string(status));
    out += ":{\"headline\":" + Quoted(message.headline);
    out += ",\"details\":" + Quoted(message.details);
    out += ",\"technical\":" + Quoted(message.technical) + "}";
  }
  return out + "}";
}

}  // namespace

int main() {
  std::string out = "{\"words\":{";
  out += "\"startHint\":" + Quoted(StartHint());
  out += ",\"compressing\":" + Quoted(WorkingWord(Operation::Compress));
  out += ",\"decompressing\":" + Quoted(WorkingWord(Operation::Decompress));
  out += ",\"canceled\":" + Quoted(CanceledWord());
  out += ",\"failed\":" + Quoted(FailedWord());
  out += ",\"done\":" + Quoted(DoneWords("{read}", "{written}"));
  out += "},\"messages\":{\"compress\":" + Messages(Operation::Compress);
  out += ",\"decompress\":" + Messages(Operation::Decompress) + "},\"progress\":[";
  // Early (no rate yet), under way, and done.
  const struct {
    std::uint64_t done, total;
    double seconds;
  } points[] = {{0, 1000, 0.0}, {12'000'000, 48'000'000, 1.5}, {5'000, 5'000, 2.0}};
  for (const auto& point : points) {
    if (out.back() != '[') out += ",";
    out += "{\"done\":" + std::to_string(point.done) + ",\"total\":" + std::to_string(point.total) +
           ",\"seconds\":" + std::to_string(point.seconds) +
           ",\"text\":" + Quoted(ProgressDetails(point.done, point.total, point.seconds)) + "}";
  }
  std::printf("%s]}\n", out.c_str());
}
