// Incremental packing and unpacking: Packer and Unpacker drive an encoding
// or a decoding run a few tokens at a time, as many as the input fed so far
// surely holds, stop whenever a block of output waits to be taken, and go on
// at the next call. Both take the caller's input through one FedInput and
// give their output through one Staging; the unpacker frames its stream as
// the stream calls do: the decoder run's report tells where the stream ends,
// and the check value module's TrailerCollector judges what follows it.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "bit_io.h"
#include "check_value.h"
#include "coder.h"
#include "decoder.h"
#include "encoder.h"

namespace vantrel {

using namespace detail;

namespace {

// A block of OnWrite is at most 4096 bytes and a token restores at most 60:
// this many tokens make StoreBytes call OnWrite at most once.
constexpr uint64_t TokensPerBlock = IoBufferSize / MaxMatch;
// Bits of input that must be at hand for n tokens: the bit reader may fetch
// a byte ahead of the bits it hands out.
constexpr uint64_t BitsFor(uint64_t tokens) {
  return tokens * MaxTokenBits + 16;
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

// The input side of a run that the caller feeds: the coder's OnRead, served
// from the bytes kept since the last call and then from the caller's. Every
// byte is taken from the caller once, and `taken` hears of it then (the
// packer's CRC, the unpacker's trailer collector and counts); progress hears
// of the bytes as the coder reads them, with `total` as the total.
class FedInput {
 public:
  using TakenHook = void (*)(void* owner, const std::uint8_t* bytes, std::size_t count);

  FedInput(std::uint64_t limit, std::uint64_t total, const ProgressCallback& progress,
           TakenHook taken, void* owner)
      : limit_(limit), total_(total), progress_(progress), taken_(taken), owner_(owner) {}

  // The caller's buffer, during an Update.
  void Use(std::span<const std::uint8_t>* input) { input_ = input; }
  // Makes `coder` read from here.
  void Bind(TCoder& coder) {
    coder_ = &coder;
    coder.OnRead = {Read, this};
  }

  // The caller's bytes that may be taken: never more than `limit` in all.
  std::span<const std::uint8_t> Allowed() const {
    return input_->first(
        static_cast<std::size_t>(std::min<std::uint64_t>(input_->size(), limit_ - count_)));
  }
  bool AllAtHand() const { return count_ + Allowed().size() == limit_; }
  // Takes `n` bytes from the front of the caller's.
  void Take(std::size_t n) {
    taken_(owner_, input_->data(), n);
    *input_ = input_->subspan(n);
    count_ += n;
  }
  // Keeps the few bytes left for the next call's.
  void KeepRest() {
    const auto rest = Allowed();
    carry_.Keep(rest);
    Take(rest.size());
  }
  // Bytes the next tokens may read: those the coder holds and those at hand.
  std::uint64_t BytesAtHand() const {
    const TCoder& c = *coder_;
    const int64_t inBuffer = std::max<int64_t>(0, c.InCount - static_cast<int64_t>(c.InPos) + 1);
    return static_cast<std::uint64_t>(inBuffer) + carry_.Size() + Allowed().size();
  }
  // Tells progress of the bytes taken so far; false, and canceled from then
  // on, when it asks to stop.
  bool Report() {
    if (progress_ && !progress_(count_, total_)) canceled_ = true;
    return !canceled_;
  }
  bool Canceled() const { return canceled_; }

 private:
  static int32_t Read(void* owner, uint8_t* buffer, int32_t count) {
    FedInput& f = *static_cast<FedInput*>(owner);
    if (f.canceled_) return 0;  // the input ends here
    std::size_t n = f.carry_.Give(buffer, static_cast<std::size_t>(count));
    const std::size_t more = std::min(f.Allowed().size(), static_cast<std::size_t>(count) - n);
    if (more > 0) std::memcpy(buffer + n, f.input_->data(), more);
    f.Take(more);
    n += more;
    if (n > 0 && !f.Report()) {
      f.coder_->Abort = true;
      return 0;
    }
    return static_cast<int32_t>(n);
  }

  std::uint64_t limit_;
  std::uint64_t total_;
  const ProgressCallback& progress_;
  TakenHook taken_;
  void* owner_;
  std::span<const std::uint8_t>* input_ = nullptr;
  TCoder* coder_ = nullptr;
  Carry carry_;
  std::uint64_t count_ = 0;  // bytes taken from the caller
  bool canceled_ = false;
};

}  // namespace

struct Packer::State {
  State(std::uint64_t s, const PackerOptions& o)
      : size(s), options(o), input(size, size, options.progress, Taken, this) {}

  std::uint64_t size;
  PackerOptions options;
  Result result;
  bool finished = false;
  bool started = false;

  std::unique_ptr<TCoder> coder;
  std::unique_ptr<TEncodeRun> run;
  FedInput input;
  std::uint32_t crc = 0;
  Staging staging;
  std::span<std::uint8_t>* output = nullptr;

  static void Taken(void* owner, const std::uint8_t* bytes, std::size_t count) {
    State& s = *static_cast<State*>(owner);
    s.crc = Crc32(s.crc, bytes, count);
    s.result.bytesRead += count;
  }

  static int32_t Write(void* owner, const uint8_t* buffer, int32_t count) {
    State& s = *static_cast<State*>(owner);
    s.staging.Put(buffer, static_cast<std::size_t>(count), *s.output, s.result.bytesWritten);
    return count;
  }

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
        input.Bind(*coder);
        coder->OnWrite = {Write, this};
        run = std::make_unique<TEncodeRun>(*coder);
      }
      while (run) {
        if (!staging.Drain(*output, result.bytesWritten)) return result;
        if (input.Canceled()) {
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
        const bool all = input.AllAtHand();
        const std::uint64_t bytes = input.BytesAtHand();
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
          input.KeepRest();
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
  s.input.Use(&input);
  s.output = &output;
  Result result = s.Update();
  s.input.Use(nullptr);
  s.output = nullptr;
  return result;
}

bool Packer::Finished() const {
  return state_->finished;
}

struct Unpacker::State {
  explicit State(const UnpackOptions& o)
      : options(o), input(UINT64_MAX, 0, options.progress, Taken, this) {}

  UnpackOptions options;
  Result result;  // the sticky outcome and the counts
  bool failed = false;
  bool finished = false;  // Finished()

  std::array<std::uint8_t, HeaderSize> header{};
  std::size_t headerHave = 0;
  std::optional<std::uint32_t> size;

  std::unique_ptr<TCoder> coder;
  std::unique_ptr<TDecodeRun> run;
  bool streamDone = false;  // the run is finished; what follows is after the stream

  FedInput input;
  TrailerCollector collector;  // the input after the header
  Staging staging;
  std::uint32_t crc = 0;
  std::span<std::uint8_t>* output = nullptr;  // during Update: the caller's

  bool Fail(Status status) {
    result.status = status;
    failed = true;
    finished = true;
    return false;
  }

  static void Taken(void* owner, const std::uint8_t* bytes, std::size_t count) {
    State& s = *static_cast<State*>(owner);
    if (s.size) s.collector.Feed(bytes, count);
    s.result.bytesRead += count;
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
    const auto at = input.Allowed();
    const std::size_t n = std::min(at.size(), HeaderSize - headerHave);
    if (n > 0) std::memcpy(header.data() + headerHave, at.data(), n);
    headerHave += n;
    input.Take(n);
    if (headerHave < HeaderSize) return end ? Fail(Status::NotPacked) : false;
    size = ReadPackedSize(header);
    if (*size > options.maxSize) return Fail(Status::SizeLimitExceeded);
    coder = NewCoder();
    input.Bind(*coder);
    coder->OnWrite = {Write, this};
    run = std::make_unique<TDecodeRun>(*coder, *size, true);
    return true;
  }

  // Tokens that the input at hand surely holds.
  uint64_t TokensAtHand(bool end) const {
    if (end) return UINT64_MAX;
    const uint64_t bits = coder->BitInCount + 8 * input.BytesAtHand();
    return bits < BitsFor(1) ? 0 : (bits - 16) / MaxTokenBits;
  }

  // Decodes what the input allows; true once the stream is read to its end.
  bool Decode(bool end) {
    while (!coder->Abort) {
      if (!Drain()) return false;
      if (run->Restored()) return true;
      const uint64_t tokens = std::min(TokensAtHand(end), TokensPerBlock);
      if (tokens == 0) {
        input.KeepRest();
        return false;
      }
      run->Decode(tokens);
    }
    return true;
  }

  void EndStream() {
    const TDecodeReport report = run->Finish();  // the last block, through Write
    streamDone = true;
    collector.StreamEnds(report.StreamBytes);
    if (input.Canceled()) {
      Fail(Status::Canceled);
    } else if (report.ReadPastEnd) {
      Fail(Status::DataTruncated);
    }
  }

  Result Update(bool end) {
    if (finished) return result;
    try {
      if (!size && !ReadHeader(end)) return result;
      if (!streamDone) {
        if (!Decode(end)) return result;
        if (coder->Abort && !input.Canceled() && !ReadPastEnd(*coder)) return result;
        EndStream();
        if (failed) return result;
      }
      if (!Drain()) return result;
      const std::size_t more = input.Allowed().size();
      input.Take(more);
      // Bytes after the stream are progress too, and a cancel ends the run
      // there as during the coding: a source that never ends stops by it.
      if (more > 0 && !input.Report()) {
        Fail(Status::Canceled);
        return result;
      }
      if (!end) return result;
      collector.Judge(*size, crc, result);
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
  s.input.Use(&input);
  s.output = &output;
  Result result = s.Update(end);
  s.input.Use(nullptr);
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

}  // namespace vantrel
