// Incremental unpacking: a decoding run that stops between tokens whenever
// the input fed so far might not hold the next token, or a block of output
// waits to be taken, and goes on at the next call.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "bit_io.h"
#include "check_value.h"
#include "coder.h"
#include "decoder.h"
#include "encoder.h"
#include "model.h"

namespace vantrel {

using namespace detail;

namespace {

// A block of OnWrite is at most 4096 bytes and a token restores at most 60:
// this many tokens make StoreBytes call OnWrite at most once.
constexpr uint64_t TokensPerBlock = IoBufferSize / MaxMatch;
// Bits of input that must be at hand for n tokens: the bit reader may fetch
// a byte ahead of the bits it hands out.
constexpr uint64_t BitsFor(uint64_t tokens) {
  return tokens * TDecodeRun::MaxTokenBits + 16;
}

// Output the caller had no room for: at most a block of OnWrite, or the
// header or check value around the stream.
class Staging {
 public:
  // Puts `n` bytes into `output` as far as it has room, the rest aside;
  // nothing may be aside already.
  void Put(const std::uint8_t* p, std::size_t n, std::span<std::uint8_t>& output,
           std::uint64_t& given) {
    const std::size_t direct = std::min(n, output.size());
    if (direct > 0) std::memcpy(output.data(), p, direct);
    output = output.subspan(direct);
    given += direct;
    if (n > direct) std::memcpy(bytes_.data() + end_, p + direct, n - direct);
    end_ += n - direct;
  }
  // Moves what is aside into `output`; true when nothing is left aside.
  bool Drain(std::span<std::uint8_t>& output, std::uint64_t& given) {
    const std::size_t n = std::min(end_ - start_, output.size());
    if (n > 0) std::memcpy(output.data(), bytes_.data() + start_, n);
    output = output.subspan(n);
    start_ += n;
    given += n;
    if (start_ == end_) start_ = end_ = 0;
    return end_ == 0;
  }

 private:
  std::array<std::uint8_t, IoBufferSize + TrailerSize> bytes_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Input taken from the caller that the coder has not asked for yet: what a
// token might need when less than that was at hand.
class Carry {
 public:
  std::size_t Size() const { return length_; }
  void Keep(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;  // an empty span may have no address
    std::memcpy(bytes_.data() + length_, bytes.data(), bytes.size());
    length_ += bytes.size();
  }
  // Gives up to `count` kept bytes to `buffer`.
  std::size_t Give(std::uint8_t* buffer, std::size_t count) {
    const std::size_t n = std::min(length_, count);
    if (n == 0) return 0;
    std::memcpy(buffer, bytes_.data(), n);
    std::memmove(bytes_.data(), bytes_.data() + n, length_ - n);
    length_ -= n;
    return n;
  }

 private:
  std::array<std::uint8_t, 2 * MaxMatch> bytes_{};
  std::size_t length_ = 0;
};

}  // namespace

struct Packer::State {
  State(std::uint64_t s, const PackerOptions& o) : size(s), options(o) {}

  std::uint64_t size;
  PackerOptions options;
  Result result;
  bool finished = false;
  bool started = false;

  std::unique_ptr<TCoder> coder;
  std::unique_ptr<TEncodeRun> run;
  Carry carry;
  std::uint64_t taken = 0;  // bytes taken from the caller
  std::uint32_t crc = 0;
  Staging staging;

  std::span<const std::uint8_t>* input = nullptr;
  std::span<std::uint8_t>* output = nullptr;

  std::span<const std::uint8_t> Allowed() const {
    return input->first(
        static_cast<std::size_t>(std::min<std::uint64_t>(input->size(), size - taken)));
  }

  void Take(std::size_t n) {
    crc = Crc32(crc, input->data(), n);
    *input = input->subspan(n);
    taken += n;
    result.bytesRead += n;
  }

  static int32_t Read(void* owner, uint8_t* buffer, int32_t count) {
    State& s = *static_cast<State*>(owner);
    if (s.result.status == Status::Canceled) return 0;  // the input ends here
    std::size_t n = s.carry.Give(buffer, static_cast<std::size_t>(count));
    const std::size_t more = std::min(s.Allowed().size(), static_cast<std::size_t>(count) - n);
    if (more > 0) std::memcpy(buffer + n, s.input->data(), more);
    s.Take(more);
    n += more;
    if (n > 0 && s.options.progress && !s.options.progress(s.taken, s.size)) {
      s.result.status = Status::Canceled;
      return 0;
    }
    return static_cast<int32_t>(n);
  }

  static int32_t Write(void* owner, const uint8_t* buffer, int32_t count) {
    State& s = *static_cast<State*>(owner);
    s.staging.Put(buffer, static_cast<std::size_t>(count), *s.output, s.result.bytesWritten);
    return count;
  }

  // Bytes the next tokens may read: those the coder holds and those at hand.
  std::uint64_t BytesAtHand() const {
    const TCoder& c = *coder;
    const int64_t inBuffer = std::max<int64_t>(0, c.InCount - static_cast<int64_t>(c.InPos) + 1);
    return static_cast<std::uint64_t>(inBuffer) + carry.Size() + Allowed().size();
  }
  bool AllAtHand() const { return taken + Allowed().size() == size; }

  bool Fail(Status status) {
    result.status = status;
    finished = true;
    return false;
  }

  Result Update() {
    if (finished) return result;
    try {
      if (!coder) {
        if (size >= MaxUnpackedSize) {
          Fail(Status::SourceTooLarge);
          return result;
        }
        std::uint8_t header[HeaderSize];
        WriteHeader(static_cast<std::uint32_t>(size), header);
        staging.Put(header, sizeof header, *output, result.bytesWritten);
        coder = NewCoder();
        coder->OnRead = {Read, this};
        coder->OnWrite = {Write, this};
        run = std::make_unique<TEncodeRun>(*coder);
      }
      while (run) {
        if (!staging.Drain(*output, result.bytesWritten)) return result;
        if (result.status == Status::Canceled) {
          Fail(Status::Canceled);
          return result;
        }
        if (run->Sent()) {
          run->Finish();
          run.reset();
          if (options.check) {
            const Trailer trailer = MakeTrailer(crc, static_cast<std::uint32_t>(size));
            staging.Put(trailer.data(), trailer.size(), *output, result.bytesWritten);
          }
          break;
        }
        const bool all = AllAtHand();
        const std::uint64_t bytes = BytesAtHand();
        std::uint64_t tokens = 0;
        if (started) {
          // Each token reads at most 60 bytes; 800 of them write less than a block.
          tokens = all ? 800 : std::min<std::uint64_t>(bytes / MaxMatch, 800);
        } else if (all || bytes >= MaxMatch) {
          run->Start();
          started = true;
          continue;
        }
        if (tokens == 0) {
          // Keep the few bytes left for the next call's.
          const auto rest = Allowed();
          carry.Keep(rest);
          Take(rest.size());
          return result;
        }
        run->Encode(tokens);
      }
      finished = staging.Drain(*output, result.bytesWritten);
    } catch (const std::bad_alloc&) {
      Fail(Status::OutOfMemory);
    }
    return result;
  }
};

Packer::Packer(std::uint64_t size, const PackerOptions& options)
    : state_(std::make_unique<State>(size, options)) {}
Packer::~Packer() = default;
Packer::Packer(Packer&&) noexcept = default;
Packer& Packer::operator=(Packer&&) noexcept = default;

Result Packer::Update(std::span<const std::uint8_t>& input, std::span<std::uint8_t>& output) {
  State& s = *state_;
  s.input = &input;
  s.output = &output;
  Result result = s.Update();
  s.input = nullptr;
  s.output = nullptr;
  return result;
}

bool Packer::Finished() const {
  return state_->finished;
}

struct Unpacker::State {
  explicit State(const UnpackOptions& o) : options(o) {}

  UnpackOptions options;
  Result result;  // the sticky outcome and the counts
  bool failed = false;
  bool finished = false;  // Finished()

  std::array<std::uint8_t, HeaderSize> header{};
  std::size_t headerHave = 0;
  std::optional<std::uint32_t> size;

  std::unique_ptr<TCoder> coder;
  std::unique_ptr<TDecodeRun> run;
  bool loneLiteral = false;  // an empty file's one literal has been read
  bool streamDone = false;   // the run is finished; what follows is after the stream

  Carry carry;
  std::uint64_t delivered = 0;  // bytes given to the coder

  // During Update: the caller's buffers.
  std::span<const std::uint8_t>* input = nullptr;
  std::span<std::uint8_t>* output = nullptr;

  Staging staging;
  std::uint32_t crc = 0;

  // After the stream: the first bytes (perhaps a check value), and the last
  // 16 of the whole input.
  std::array<std::uint8_t, TrailerSize> atEnd{};
  std::size_t atEndLength = 0;
  std::uint64_t after = 0;
  std::array<std::uint8_t, TrailerSize> last{};
  std::uint64_t fed = 0;

  bool Fail(Status status) {
    result.status = status;
    failed = true;
    finished = true;
    return false;
  }

  void Remember(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    // The last 16 bytes fed, as a plain array (the newest at the end).
    if (n >= TrailerSize) {
      std::memcpy(last.data(), p + n - TrailerSize, TrailerSize);
    } else {
      std::memmove(last.data(), last.data() + n, TrailerSize - n);
      std::memcpy(last.data() + TrailerSize - n, p, n);
    }
    fed += n;
  }

  void Take(std::size_t n) {
    Remember(input->data(), n);
    *input = input->subspan(n);
    result.bytesRead += n;
  }

  void AfterStream(const std::uint8_t* p, std::size_t n) {
    const std::size_t take = std::min(n, TrailerSize - atEndLength);
    if (take > 0) std::memcpy(atEnd.data() + atEndLength, p, take);
    atEndLength += take;
    after += n;
  }

  static int32_t Read(void* owner, uint8_t* buffer, int32_t count) {
    State& s = *static_cast<State*>(owner);
    std::size_t n = s.carry.Give(buffer, static_cast<std::size_t>(count));
    const std::size_t more = std::min(s.input->size(), static_cast<std::size_t>(count) - n);
    if (more > 0) std::memcpy(buffer + n, s.input->data(), more);
    s.Take(more);
    n += more;
    s.delivered += n;
    if (n > 0 && s.options.progress && !s.options.progress(s.result.bytesRead, 0)) {
      s.result.status = Status::Canceled;
      s.coder->Abort = true;
      return 0;
    }
    return static_cast<int32_t>(n);
  }

  static int32_t Write(void* owner, const uint8_t* buffer, int32_t count) {
    State& s = *static_cast<State*>(owner);
    TCoder& c = *s.coder;
    // Bytes decoded from missing bits are not handed out.
    if (ReadPastEnd(c)) {
      c.Abort = true;
      return 0;
    }
    const auto n = static_cast<std::size_t>(count);
    s.crc = Crc32(s.crc, buffer, n);
    s.staging.Put(buffer, n, *s.output, s.result.bytesWritten);
    return count;
  }

  bool Drain() { return staging.Drain(*output, result.bytesWritten); }

  bool ReadHeader(bool end) {
    const std::size_t n = std::min(input->size(), HeaderSize - headerHave);
    if (n > 0) std::memcpy(header.data() + headerHave, input->data(), n);
    headerHave += n;
    Take(n);
    if (headerHave < HeaderSize) return end ? Fail(Status::NotPacked) : false;
    size = ReadPackedSize(header);
    if (*size > options.maxSize) return Fail(Status::SizeLimitExceeded);
    coder = NewCoder();
    coder->OnRead = {Read, this};
    coder->OnWrite = {Write, this};
    run = std::make_unique<TDecodeRun>(*coder, *size);
    return true;
  }

  // Tokens that the input at hand surely holds.
  uint64_t TokensAtHand(bool end) const {
    if (end) return UINT64_MAX;
    const TCoder& c = *coder;
    const int64_t inBuffer = std::max<int64_t>(0, c.InCount - static_cast<int64_t>(c.InPos) + 1);
    const uint64_t bits =
        c.BitInCount + 8 * (static_cast<uint64_t>(inBuffer) + carry.Size() + input->size());
    return bits < BitsFor(1) ? 0 : (bits - 16) / TDecodeRun::MaxTokenBits;
  }

  // Decodes what the input allows; true once the stream is restored.
  bool Decode(bool end) {
    while (!coder->Abort) {
      if (!Drain()) return false;
      const bool restored = run->Restored() && (*size > 0 || loneLiteral);
      if (restored) return true;
      const uint64_t tokens = std::min(TokensAtHand(end), TokensPerBlock);
      if (tokens == 0) {
        // Keep the few bytes left for the next call's.
        carry.Keep(*input);
        Take(input->size());
        return false;
      }
      if (*size == 0) {
        // The stream of an empty file is one literal that nothing restores.
        DecodeSymbol(*coder);
        loneLiteral = true;
      } else {
        run->Decode(tokens);
      }
    }
    return true;
  }

  void EndStream() {
    TCoder& c = *coder;
    // An empty file's literal is never restored: that it is cut short loses
    // nothing (as Unpack has it), and the stream is what there was of it.
    const bool short_ = ReadPastEnd(c) && *size > 0;
    const uint64_t bits = (c.InFetched + c.InPadded) * 8 - c.BitInCount;
    const uint64_t streamBytes = ReadPastEnd(c) ? c.InFetched : (bits + 7) / 8;
    // Bytes the coder was given beyond its stream are still in its buffer.
    if (!short_ && delivered > streamBytes &&
        delivered - streamBytes <= static_cast<uint64_t>(std::max(c.InCount, 0))) {
      const auto extra = static_cast<std::size_t>(delivered - streamBytes);
      AfterStream(c.InBuf + c.InCount - extra, extra);
    }
    std::array<std::uint8_t, 2 * MaxMatch> rest;
    const std::size_t kept = carry.Give(rest.data(), rest.size());
    AfterStream(rest.data(), kept);
    run->Finish();  // the last block, through Write
    streamDone = true;
    if (result.status == Status::Canceled) {
      Fail(Status::Canceled);
    } else if (short_) {
      Fail(Status::DataTruncated);
    }
  }

  Result Update(bool end) {
    if (finished) return result;
    try {
      if (!size && !ReadHeader(end)) return result;
      if (!streamDone) {
        if (!Decode(end)) return result;
        if (coder->Abort && result.status != Status::Canceled && !ReadPastEnd(*coder)) {
          return result;
        }
        EndStream();
        if (failed) return result;
      }
      if (!Drain()) return result;
      const std::size_t more = input->size();
      AfterStream(input->data(), more);
      Take(more);
      // Bytes after the stream are progress too, and a cancel ends the run
      // there as during the coding: a source that never ends stops by it.
      if (more > 0 && options.progress && !options.progress(result.bytesRead, 0)) {
        Fail(Status::Canceled);
        return result;
      }
      if (!end) return result;
      result.trailingBytes = after;
      const std::size_t lastLength = fed >= TrailerSize ? TrailerSize : 0;
      result.status =
          JudgeTrailer(std::span(atEnd).first(atEndLength), std::span(last).first(lastLength),
                       *size, crc, result.trailingBytes, result.checked);
      finished = true;
      failed = !result.ok();
    } catch (const std::bad_alloc&) {
      Fail(Status::OutOfMemory);
    }
    return result;
  }
};

Unpacker::Unpacker(const UnpackOptions& options) : state_(std::make_unique<State>(options)) {}
Unpacker::~Unpacker() = default;
Unpacker::Unpacker(Unpacker&&) noexcept = default;
Unpacker& Unpacker::operator=(Unpacker&&) noexcept = default;

Result Unpacker::Update(std::span<const std::uint8_t>& input, std::span<std::uint8_t>& output,
                        bool end) {
  State& s = *state_;
  s.input = &input;
  s.output = &output;
  Result result = s.Update(end);
  s.input = nullptr;
  s.output = nullptr;
  return result;
}

bool Unpacker::Finished() const {
  return state_->finished;
}

std::optional<std::uint32_t> Unpacker::UnpackedSize() const {
  return state_->size;
}

UnpackingReader::UnpackingReader(ReadStream& packed, const UnpackOptions& options)
    : packed_(packed), unpacker_(options), buffer_(new std::uint8_t[IoBufferSize]) {}

UnpackingReader::~UnpackingReader() = default;

std::size_t UnpackingReader::Read(void* buffer, std::size_t count, std::error_code& error) {
  std::span<std::uint8_t> output(static_cast<std::uint8_t*>(buffer), count);
  while (!output.empty() && !unpacker_.Finished()) {
    if (pending_.empty() && !end_) {
      std::error_code readError;
      const std::size_t n = packed_.Read(buffer_.get(), IoBufferSize, readError);
      if (readError) {
        outcome_.status = Status::SourceUnreadable;
        outcome_.error = readError;
        error = readError;
        return 0;
      }
      pending_ = {buffer_.get(), n};
      end_ = n == 0;
    }
    outcome_ = unpacker_.Update(pending_, output, end_);
    if (!outcome_) break;
    // Whatever is out goes to the caller as soon as it is there.
    if (output.size() < count) break;
  }
  const std::size_t produced = count - output.size();
  if (produced == 0 && !outcome_) error = make_error_code(outcome_.status);
  return produced;
}

namespace {

class StatusCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantrel"; }
  std::string message(int value) const override { return Describe(static_cast<Status>(value)); }
};

}  // namespace

const std::error_category& StatusCategory() {
  static const StatusCategoryImpl category;
  return category;
}

}  // namespace vantrel
