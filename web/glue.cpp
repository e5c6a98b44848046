// The page's door to the library. The script hands over a file's bytes in
// chunks and takes the result in chunks, so that neither side ever holds the
// whole file twice: the coder pulls input through HostReader and pushes output
// through HostWriter, each of which calls back into the script.
#include <emscripten.h>
#include <vantrel/vantrel.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "messages.h"

// The script's side, set up by web/codec.js for each run. Each call sees a
// view of the module's memory, valid only during the call.
EM_JS(int, HostRead, (std::uint8_t * buffer, int count),
      { return Module.vantrelHost.read(HEAPU8.subarray(buffer, buffer + count)); });
EM_JS(void, HostWrite, (const std::uint8_t* buffer, int count),
      { Module.vantrelHost.write(HEAPU8.subarray(buffer, buffer + count)); });
EM_JS(int, HostProgress, (double done, double total),
      { return Module.vantrelHost.progress(done, total) ? 1 : 0; });
// The window's words, one by one under a key, into the object that codec.js
// set up for the call.
EM_JS(void, HostText, (const char* key, const char* text),
      { Module.vantrelText[UTF8ToString(key)] = UTF8ToString(text); });

namespace {

// Calls into the script are cheap, but reading a file slice is not: one call
// fetches a large chunk that the coder then takes 4 KiB at a time.
constexpr std::size_t ChunkSize = std::size_t{1} << 20;
// Progress goes to the script at most once per this many bytes.
constexpr std::uint64_t ProgressStep = std::uint64_t{1} << 18;

class HostReader final : public vantrel::ReadStream {
 public:
  // `size`: what the script will deliver, for progress; Size() tells what is left.
  explicit HostReader(std::uint64_t size) : size_(size), chunk_(ChunkSize) {}
  std::optional<std::uint64_t> Size() const override {
    return size_ > delivered_ ? size_ - delivered_ : 0;
  }
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    if (position_ == filled_) {
      filled_ = static_cast<std::size_t>(HostRead(chunk_.data(), static_cast<int>(ChunkSize)));
      position_ = 0;
      if (filled_ == 0) return 0;
    }
    const std::size_t n = std::min(count, filled_ - position_);
    std::copy_n(chunk_.data() + position_, n, static_cast<std::uint8_t*>(buffer));
    position_ += n;
    delivered_ += n;
    return n;
  }

 private:
  std::uint64_t size_;
  std::uint64_t delivered_ = 0;
  std::vector<std::uint8_t> chunk_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

class HostWriter final : public vantrel::WriteStream {
 public:
  HostWriter() { chunk_.reserve(ChunkSize); }
  void Write(const void* buffer, std::size_t count, std::error_code&) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
      const std::size_t n = std::min(count, ChunkSize - chunk_.size());
      chunk_.insert(chunk_.end(), p, p + n);
      p += n;
      count -= n;
      if (chunk_.size() == ChunkSize) Flush();
    }
  }
  void Flush() {
    if (!chunk_.empty()) HostWrite(chunk_.data(), static_cast<int>(chunk_.size()));
    chunk_.clear();
  }

 private:
  std::vector<std::uint8_t> chunk_;
};

// Progress in bytes of the whole file.
vantrel::ProgressCallback HostProgressCallback() {
  return [last = std::uint64_t{0}](std::uint64_t done, std::uint64_t total) mutable {
    if (done - last < ProgressStep && done != total) return true;
    last = done;
    return HostProgress(static_cast<double>(done), static_cast<double>(total)) != 0;
  };
}

}  // namespace

extern "C" {

// Packs the `size` bytes the script delivers into a whole packed file, header
// first, with the best encoder when `best` is set. Returns a vantrel::Status.
EMSCRIPTEN_KEEPALIVE int vantrel_web_pack(double size, int best) {
  if (size < 0 || size >= static_cast<double>(vantrel::MaxUnpackedSize)) {
    return static_cast<int>(vantrel::Status::SourceTooLarge);
  }
  const auto length = static_cast<std::uint32_t>(size);
  HostWriter writer;
  std::uint8_t header[vantrel::HeaderSize];
  vantrel::WriteHeader(length, header);
  std::error_code error;
  writer.Write(header, sizeof header, error);
  HostReader reader(length);
  // A file that changed while it was read would get a header that lies.
  vantrel::SizedReader sized(reader, length);
  vantrel::EncodeOptions options;
  options.encoder = best ? vantrel::Encoder::Best : vantrel::Encoder::Standard;
  options.progress = HostProgressCallback();
  const vantrel::Result result = vantrel::EncodeStream(sized, writer, options);
  if (result) writer.Flush();
  return static_cast<int>(result.status);
}

// Unpacks the packed file of `size` bytes the script delivers. Returns a
// vantrel::Status; bytes after the end of the stream are ignored, except a
// check value, which must match.
EMSCRIPTEN_KEEPALIVE int vantrel_web_unpack(double size) {
  HostReader reader(static_cast<std::uint64_t>(size < 0 ? 0 : size));
  HostWriter writer;
  vantrel::UnpackOptions options;
  options.progress = HostProgressCallback();
  const vantrel::Result result = vantrel::UnpackStream(reader, writer, options);
  if (result) writer.Flush();
  return static_cast<int>(result.status);
}

// The words of the window's status line, names and counts left as
// placeholders ({read}, {written}) for the script to fill in.
EMSCRIPTEN_KEEPALIVE void vantrel_web_words() {
  using namespace vantrel::app;
  HostText("startHint", StartHint());
  HostText("compressing", WorkingWord(Operation::Compress));
  HostText("decompressing", WorkingWord(Operation::Decompress));
  HostText("canceled", CanceledWord());
  HostText("failed", FailedWord());
  HostText("done", DoneWords("{read}", "{written}").c_str());
}

// The window's error message for a failed operation (0: compress, 1:
// decompress) of `status`: headline, details and technical reason, the file
// names left as {source} and {dest}. A browser gives no folders and no
// system error codes, so those lines never appear.
EMSCRIPTEN_KEEPALIVE void vantrel_web_message(int operation, int status, double bytesRead,
                                              double bytesWritten) {
  using namespace vantrel::app;
  vantrel::Result result;
  result.status = static_cast<vantrel::Status>(status);
  result.bytesRead = static_cast<std::uint64_t>(bytesRead);
  result.bytesWritten = static_cast<std::uint64_t>(bytesWritten);
  const UserMessage message = FailureMessage(
      operation == 0 ? Operation::Compress : Operation::Decompress, result, "{source}", "{dest}");
  HostText("headline", message.headline.c_str());
  HostText("details", message.details.c_str());
  HostText("technical", message.technical.c_str());
}

// The progress window's line of details: "12.0 MB of 48.0 MB · 9.5 MB/s · 4 s left".
EMSCRIPTEN_KEEPALIVE void vantrel_web_progress(double done, double total, double seconds) {
  HostText("progress", vantrel::app::ProgressDetails(static_cast<std::uint64_t>(done),
                                                     static_cast<std::uint64_t>(total), seconds)
                           .c_str());
}

// The library's words for a status, e.g. "not a packed file".
EMSCRIPTEN_KEEPALIVE const char* vantrel_web_describe(int status) {
  return vantrel::Describe(static_cast<vantrel::Status>(status));
}

}  // extern "C"
