// The stream and file entry points, and the packed file's header.
#include "entry_points.h"

#include <cstring>
#include <memory>
#include <new>

#include "best_encoder.h"
#include "bit_io.h"
#include "check_value.h"
#include "coder.h"
#include "decoder.h"
#include "encoder.h"
#include "model.h"
#include "random_access.h"
#include "threaded_encoder.h"

namespace vantrel {

namespace detail {
namespace {

// What the coder's Source and Dest point at: a stream and what became of it.
struct SourceChannel {
  // Keeps pointers to the stream and the callback without owning them, so both must outlive the
  // channel. `d` is where progress starts: the callers that have already read the header pass
  // HeaderSize, which lets the reported position count from the start of the packed data.
  SourceChannel(ReadStream& s, const ProgressCallback& p, std::uint64_t d, std::uint64_t t)
      : stream(&s), progress(&p), done(d), total(t) {}
  ReadStream* stream;
  const ProgressCallback* progress;
  std::uint64_t done;   // bytes read so far, as reported to progress
  std::uint64_t total;  // 0: unknown
  // Counts just what this run read through the coder, from zero, whereas `done` may start at an
  // offset. Decompress and CompressStreamWith report this one as bytesRead.
  std::uint64_t bytes = 0;
  std::error_code error;
  bool canceled = false;
  // The stream said it ended: it is not asked again. The coder asks once per
  // token while its look-ahead drains, and a file's stream pays a system
  // call for each (9 of the 40 per small file).
  bool ended = false;

  // Reports `n` more bytes done past the coder's reads; true when the
  // progress callback asks to stop.
  bool Report(std::uint64_t n) {
    done += n;
    if (*progress && !(*progress)(done, total)) canceled = true;
    return canceled;
  }
};

// The coder hands over 4096 bytes at a time. Unpacking gathers them and
// gives the stream blocks of Hold, so that a file or a pipe takes one system
// call per Hold: 100 MB took 25,600 writes of 4 KiB, and unpacking it went
// 5 % faster with them held. Packing writes a fraction of that and goes out
// as it comes, so that a pipe sees its output early.
struct DestChannel {
  static constexpr std::size_t Hold = std::size_t{64} << 10;
  DestChannel(WriteStream& s, bool decoding)
      : stream(&s),
        stopWhenReadPastEnd(decoding),
        held(decoding ? new std::uint8_t[Hold] : nullptr) {}
  WriteStream* stream;
  bool stopWhenReadPastEnd;  // decoding: truncated data is found, stop writing it
  std::uint64_t bytes = 0;   // bytes the stream has taken
  std::error_code error;
  std::unique_ptr<std::uint8_t[]> held;  // null: nothing is held
  std::size_t heldCount = 0;

  // Hands the held bytes to the stream; false on its failure.
  bool Flush() {
    if (error || heldCount == 0) return !error;
    stream->Write(held.get(), heldCount, error);
    if (!error) bytes += heldCount;
    heldCount = 0;
    return !error;
  }
};

// Keeps the last bytes it delivered: the coder reads in blocks, and the bytes
// after the stream's end (a check value) may already have passed through.
class TailReader final : public ReadStream {
 public:
  explicit TailReader(ReadStream& inner) : inner_(inner) { kept_.reserve(Keep); }
  // Passes the read through unchanged and remembers the tail of what came. At most Keep bytes
  // stay: with Keep - 10 bytes held and 30 arriving, the oldest 20 are dropped first. A block of
  // Keep bytes or more replaces the whole store by its own end.
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    const std::size_t n = inner_.Read(buffer, count, error);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    if (n >= Keep) {
      kept_.assign(p + n - Keep, p + n);
    } else if (n > 0) {
      if (kept_.size() + n > Keep)
        kept_.erase(kept_.begin(), kept_.begin() + (kept_.size() + n - Keep));
      kept_.insert(kept_.end(), p, p + n);
    }
    // Counts reads by any caller, including those Decompress makes itself after the decoder is
    // done, so that at the end of the source this is its length as seen from where the run began.
    total_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return inner_.Size(); }
  std::uint64_t Total() const { return total_; }
  // Copies up to `count` bytes from stream offset `from`; false when they are
  // no longer kept.
  bool CopyFrom(std::uint64_t from, std::uint8_t* out, std::size_t count,
                std::size_t& copied) const {
    copied = 0;
    // The first test keeps the unsigned subtraction in the second from wrapping. With 100 bytes
    // read and 40 kept, offset 90 starts at index 30 and has 10 bytes to give, while offset 50 is
    // gone. An offset equal to the total succeeds with nothing copied.
    if (from > total_ || total_ - from > kept_.size()) return false;
    const std::size_t start = kept_.size() - static_cast<std::size_t>(total_ - from);
    copied = std::min(count, kept_.size() - start);
    std::copy_n(kept_.begin() + static_cast<std::ptrdiff_t>(start), copied, out);
    return true;
  }

 private:
  // A block and the few bytes the bit reader fetched before the stream ended.
  static constexpr std::size_t Keep = IoBufferSize + 64;
  ReadStream& inner_;
  std::vector<std::uint8_t> kept_;
  std::uint64_t total_ = 0;
};

// `count` bytes at stream offset `from` into `out`: those `tail` still
// keeps, the rest read from `file`, whose offset `start` is the stream's
// first byte. Fewer only where the file ends.
std::size_t FetchAt(const TailReader& tail, RandomAccess& file, std::uint64_t start,
                    std::uint64_t from, std::uint8_t* out, std::size_t count,
                    std::error_code& error) {
  std::size_t copied = 0;
  if (!tail.CopyFrom(from, out, count, copied)) copied = 0;
  if (copied == count) return copied;
  return copied + file.ReadAt(start + from + copied, out + copied, count - copied, error);
}

// The coder's own input callback: reads from its Source.
int32_t ReadFromSource(void* owner, uint8_t* buffer, int32_t count) {
  TCoder& c = *static_cast<TCoder*>(owner);
  auto& in = *static_cast<SourceChannel*>(c.Source);
  // Once the run is stopping (a failed write among others) nothing more is read.
  if (in.error || in.canceled || in.ended || c.Abort) return 0;
  // The error goes straight into the channel, since the coder's callback can return nothing but a
  // count. The cause of a failed run is therefore read from here by Outcome, not from the coder.
  std::size_t n = in.stream->Read(buffer, static_cast<std::size_t>(count), in.error);
  if (n > static_cast<std::size_t>(count)) n = static_cast<std::size_t>(count);  // a broken stream
  // Bytes that came along with an error are dropped. Returning 0 gives the coder no more input,
  // and Abort makes the decoder's loop stop before its next token instead of decoding padding.
  if (in.error) {
    c.Abort = true;
    return 0;
  }
  // A request for no bytes also gives 0 and says nothing about the end, hence the test of count.
  if (n == 0 && count > 0) in.ended = true;
  in.bytes += n;
  in.done += n;
  // Asked after the counters have moved, so the callback sees the block just read. If it returns
  // false the block is withheld from the coder and the run ends as Canceled. An empty callback is
  // skipped.
  if (n > 0 && *in.progress && !(*in.progress)(in.done, in.total)) {
    in.canceled = true;
    c.Abort = true;
    return 0;
  }
  return static_cast<int32_t>(n);
}

// The coder's own output callback: writes to its Dest.
int32_t WriteToDest(void* owner, const uint8_t* buffer, int32_t count) {
  TCoder& c = *static_cast<TCoder*>(owner);
  auto& out = *static_cast<DestChannel*>(c.Dest);
  if (out.error) return 0;
  if (out.stopWhenReadPastEnd && ReadPastEnd(c)) {
    // What came before the damage still goes out, as it would have unheld.
    out.Flush();
    c.Abort = true;
    return 0;
  }
  const auto n = static_cast<std::size_t>(count);
  if (out.heldCount + n > DestChannel::Hold && !out.Flush()) {
    c.Abort = true;
    return 0;
  }
  if (n > 0 && (!out.held || n > DestChannel::Hold)) {
    out.stream->Write(buffer, n, out.error);
    if (out.error) {
      c.Abort = true;
      return 0;
    }
    out.bytes += n;
  } else if (n > 0) {
    std::memcpy(out.held.get() + out.heldCount, buffer, n);
    out.heldCount += n;
  }
  // The final flush (count 0) ends the run's output.
  if (count == 0 && !out.Flush()) c.Abort = true;
  return count;
}

// The coder gets plain pointers to both channels, so they must outlive it. The callbacks carry the
// address of the coder itself, which stays the same when the unique_ptr is returned or moved.
std::unique_ptr<TCoder> BoundCoder(SourceChannel& in, DestChannel& out) {
  auto coder = NewCoder();
  coder->Source = &in;
  coder->Dest = &out;
  coder->OnRead = {ReadFromSource, coder.get()};
  coder->OnWrite = {WriteToDest, coder.get()};
  return coder;
}

// The first failure of a run, in the order in which it stops the run.
Status Outcome(const SourceChannel& in, const DestChannel& out, Result& result) {
  // The destination is looked at first, so its error is the one reported if both sides have
  // failed. The caller stores the returned status; just the error code is written to `result`
  // here.
  if (out.error) {
    result.error = out.error;
    return Status::DestUnwritable;
  }
  if (in.error) {
    result.error = in.error;
    return Status::SourceUnreadable;
  }
  if (in.canceled) return Status::Canceled;
  return Status::Ok;
}

// Bytes an empty source's stream takes: its one literal, never decoded by
// DecodeRun. Measured with a fresh model, so that it is no trailing data.
std::uint64_t MeasureLoneLiteral(TCoder& c) {
  // Needs a coder whose previous run has freed its tables, as DecodeRun does before it returns.
  // The symbol's value is thrown away; what counts is how far the reader moved.
  InitTables(c);
  InitModel(c);
  DecodeSymbol(c);
  const bool short_ = ReadPastEnd(c);
  // Bits taken are the bytes fetched or padded, in bits, less those still in the accumulator. Two
  // bytes fetched with 6 bits left over make 10 bits, which round up to 2 bytes.
  const std::uint64_t bits = (c.InFetched + c.InPadded) * 8 - c.BitInCount;
  const std::uint64_t fetched = c.InFetched;
  FreeTables(c);
  // If the input ended inside the literal, part of the bits were padding. Giving the bytes really
  // fetched keeps the stream's length within what the source held.
  return short_ ? fetched : (bits + 7) / 8;
}

Result Failure(Status status, const std::string& path, std::error_code error = {}) {
  Result result;
  result.status = status;
  result.path = path;
  result.error = error;
  return result;
}

// The file a failure concerns; none for a cancel or a lack of memory.
const std::string& PathFor(Status status, const std::string& sourceName,
                           const std::string& destName) {
  static const std::string none;
  switch (status) {
    case Status::SourceUnreadable:
    case Status::SourceTooLarge:
    case Status::NotPacked:
    case Status::DataTruncated:
    case Status::CheckMismatch:
    case Status::SizeLimitExceeded:
      return sourceName;
    case Status::DestUnwritable:
    case Status::SameFile:
      return destName;
    case Status::Ok:
    case Status::Canceled:
    case Status::OutOfMemory:
      break;
  }
  return none;
}

// Opens the source and refuses a destination that is the same file.
Result OpenSource(FileSystem& files, const FileAt& source, const FileAt* dest,
                  const Options& options, std::unique_ptr<InputFile>& input) {
  const SourceRules rules{options.followSourceLink, options.sourceIdentity};
  if (auto error = files.OpenInput(source, rules, input)) {
    return Failure(Status::SourceUnreadable, source.Label(), error);
  }
  FileInfo existing;
  if (dest && !files.Stat(*dest, existing) && existing.id == input->Info().id) {
    return Failure(Status::SameFile, dest->Label());
  }
  return {};
}

// Puts a finished output in place, with the source's metadata when asked.
Result Finish(OutputFile& output, const FileInfo* source, const std::string& destLabel,
              const Options& options, Result result) {
  if (options.copyMetadata && source) {
    output.SetMode(source->mode);
    output.SetOwner(source->uid, source->gid);
    output.SetModificationTime(source->mtimeNs);
  }
  if (auto error = output.Commit()) return Failure(Status::DestUnwritable, destLabel, error);
  return result;
}

}  // namespace

Result Decompress(ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
                  const Options& options, std::uint64_t done, std::uint64_t total) {
  Result result;
  auto* const file = dynamic_cast<RandomAccess*>(&source);
  const std::uint64_t start = file ? file->Position() : 0;
  TailReader tail(source);
  CrcWriter checked(dest);
  SourceChannel in(tail, options.progress, done, total);
  DestChannel out(checked, true);
  auto coder = BoundCoder(in, out);
  TDecodeReport report;
  try {
    report = DecodeRun(*coder, unpackedSize);
    if (unpackedSize == 0 && !in.error && !in.canceled) {
      report.StreamBytes = MeasureLoneLiteral(*coder);
    }
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    return result;
  }
  out.Flush();  // a run stopped early leaves what it had handed over held
  result.status = Outcome(in, out, result);
  if (result.ok() && report.ReadPastEnd) result.status = Status::DataTruncated;
  result.bytesRead = in.bytes;
  result.bytesWritten = out.bytes;
  if (!result.ok()) return result;

  // What follows the stream: a check value, perhaps, then anything at all.
  // Offsets count from the stream's first byte.
  Trailer atEnd{};
  Trailer last{};
  std::size_t have = 0;
  std::size_t got = 0;
  std::uint64_t length = 0;  // of the stream and all that follows it
  std::error_code error;
  if (file && file->Length() >= file->Position()) {
    // Counted from the length, whatever it is: only the bytes that can be a
    // check value are read.
    length = file->Length() - start;
    const std::uint64_t after = length - report.StreamBytes;
    have = FetchAt(tail, *file, start, report.StreamBytes, atEnd.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(TrailerSize, after)), error);
    if (!error && length >= TrailerSize)
      got = FetchAt(tail, *file, start, length - TrailerSize, last.data(), TrailerSize, error);
    const std::uint64_t skipped = length - tail.Total();
    if (!error && skipped > 0 && in.Report(skipped)) {
      result.status = Status::Canceled;
      return result;
    }
  } else {
    // A stream is read to its end, with progress and cancel as the coding
    // has them: one that never ends is stopped by them alone.
    const bool kept = tail.CopyFrom(report.StreamBytes, atEnd.data(), TrailerSize, have);
    if (!kept) have = 0;
    std::uint8_t sink[IoBufferSize];
    while (!in.ended) {
      const std::size_t n = tail.Read(sink, sizeof sink, error);
      if (n == 0) break;
      const std::size_t take = kept ? std::min(n, TrailerSize - have) : 0;
      std::copy_n(sink, take, atEnd.data() + have);
      have += take;
      if (in.Report(n)) {
        result.status = Status::Canceled;
        return result;
      }
    }
    length = tail.Total();
    if (length < TrailerSize || !tail.CopyFrom(length - TrailerSize, last.data(), TrailerSize, got))
      got = 0;
  }
  if (error) {
    result.error = error;
    result.status = Status::SourceUnreadable;
    return result;
  }
  result.trailingBytes = length > report.StreamBytes ? length - report.StreamBytes : 0;
  result.status = JudgeTrailer(std::span(atEnd).first(have), std::span(last).first(got),
                               unpackedSize, checked.Crc(), result.trailingBytes, result.checked);
  return result;
}

Result ReadHeaderOf(ReadStream& source, std::optional<std::uint64_t> length,
                    std::uint32_t& unpackedSize, std::uint64_t limit) {
  Result result;
  std::uint8_t header[HeaderSize];
  const std::size_t got = ReadFully(source, header, sizeof header, result.error);
  result.bytesRead = got;
  if (result.error) {
    result.status = Status::SourceUnreadable;
  } else if (got < sizeof header) {
    result.status = Status::NotPacked;
  } else {
    unpackedSize = *ReadPackedSize(header);
    if (length && !HeaderFits(unpackedSize, *length)) {
      result.status = Status::NotPacked;
    } else if (unpackedSize > limit) {
      result.status = Status::SizeLimitExceeded;
    }
  }
  return result;
}

Result CompressFileWith(FileSystem& files, const FileAt& source, const FileAt& dest,
                        const Options& options) {
  std::unique_ptr<InputFile> input;
  if (Result opened = OpenSource(files, source, &dest, options, input); !opened) return opened;
  return CompressInto(files, *input, &input->Info(), source.Label(), dest, options);
}

Result CompressInto(FileSystem& files, ReadStream& input, const FileInfo* info,
                    const std::string& sourceLabel, const FileAt& dest, const Options& options) {
  // Refused before the destination is made, as PackStream would refuse it.
  const std::optional<std::uint64_t> size = input.Size();
  if (!size)
    return Failure(Status::SourceUnreadable, sourceLabel, make_error_code(FileErrc::SizeUnknown));
  if (*size >= MaxUnpackedSize) return Failure(Status::SourceTooLarge, sourceLabel);

  std::unique_ptr<OutputFile> output;
  if (auto error = files.CreateOutput(dest, options.replaceDestination, output)) {
    return Failure(Status::DestUnwritable, dest.Label(), error);
  }
  output->SetSyncPolicy(options.sync);
  Result result = PackStream(input, *output, options);
  result.path = PathFor(result.status, sourceLabel, dest.Label());
  if (!result) return result;

  return Finish(*output, info, dest.Label(), options, std::move(result));
}

Result DecompressFileWith(FileSystem& files, const FileAt& source, const FileAt* dest,
                          const Options& options) {
  std::unique_ptr<InputFile> input;
  if (Result opened = OpenSource(files, source, dest, options, input); !opened) return opened;
  const FileInfo& info = input->Info();

  std::uint32_t size = 0;
  if (Result header = ReadHeaderOf(*input, info.size, size, options.maxSize); !header) {
    header.path = source.Label();
    return header;
  }

  std::unique_ptr<OutputFile> output;
  NullWriteStream nowhere;
  if (dest) {
    if (auto createError = files.CreateOutput(*dest, options.replaceDestination, output)) {
      return Failure(Status::DestUnwritable, dest->Label(), createError);
    }
    output->SetSyncPolicy(options.sync);
  }
  static const std::string none;
  const std::string& destLabel = dest ? dest->Label() : none;
  WriteStream& sink = output ? static_cast<WriteStream&>(*output) : nowhere;
  Result result = Decompress(*input, sink, size, options, HeaderSize, info.size);
  result.bytesRead += HeaderSize;
  result.path = PathFor(result.status, source.Label(), destLabel);
  if (!result) return result;

  return output ? Finish(*output, &info, destLabel, options, std::move(result)) : result;
}

Result DecompressInto(FileSystem& files, ReadStream& input, const std::string& sourceLabel,
                      const FileAt& dest, const Options& options) {
  std::unique_ptr<OutputFile> output;
  if (auto error = files.CreateOutput(dest, options.replaceDestination, output)) {
    return Failure(Status::DestUnwritable, dest.Label(), error);
  }
  output->SetSyncPolicy(options.sync);
  Result result = UnpackStream(input, *output, options);
  result.path = PathFor(result.status, sourceLabel, dest.Label());
  if (!result) return result;
  return Finish(*output, nullptr, dest.Label(), options, std::move(result));
}

Result CompressStreamWith(ReadStream& source, WriteStream& dest, const Options& options,
                          const TThreadStart& start) {
  SourceChannel in(source, options.progress, 0, source.Size().value_or(0));
  DestChannel out(dest, false);
  auto coder = BoundCoder(in, out);
  Result result;
  try {
    if (options.encoder == Encoder::Best) {
      EncodeRunBest(*coder);  // one thread, whatever options.threads says
    } else if (options.threads == 1) {
      EncodeRun(*coder);
    } else {
      EncodeRunThreaded(*coder, options.threads, source.Size(), start);
    }
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    return result;
  }
  out.Flush();
  result.status = Outcome(in, out, result);
  result.bytesRead = in.bytes;
  result.bytesWritten = out.bytes;
  return result;
}

}  // namespace detail

const char* Version() {
  return VANTREL_VERSION_STRING;
}

// Repeats short reads until `count` bytes are there, the stream ends or an error comes. `error`
// must be clear on entry, or nothing is read at all. The return value tells a short source from a
// full one.
std::size_t ReadFully(ReadStream& stream, void* buffer, std::size_t count, std::error_code& error) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < count && !error) {
    const std::size_t n = stream.Read(p + got, count - got, error);
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::size_t SizedReader::Read(void* buffer, std::size_t count, std::error_code& error) {
  using detail::FileErrc;
  // The size has already been promised in the header, so a source that grew or shrank since must
  // fail the run. Growth shows when the reader is asked once more after the last promised byte.
  if (left_ == 0) {
    // The end must be the stream's end too: one more byte would be lost.
    std::uint8_t probe;
    if (inner_.Read(&probe, 1, error) != 0) error = make_error_code(FileErrc::SourceGrew);
    return 0;
  }
  if (count > left_) count = static_cast<std::size_t>(left_);
  const std::size_t n = inner_.Read(buffer, count, error);
  // `left_` is above zero here, so an end of the stream comes too early. A `count` of 0 would look
  // the same and must not be asked for while bytes remain.
  if (n == 0 && !error) error = make_error_code(FileErrc::SourceShrank);
  left_ -= n;
  return n;
}

const char* Describe(Status status) {
  switch (status) {
    case Status::Ok:
      return "success";
    case Status::SourceUnreadable:
      return "cannot read the source";
    case Status::DestUnwritable:
      return "cannot write the destination";
    case Status::SameFile:
      return "source and destination are the same file";
    case Status::SourceTooLarge:
      return "file is too large for the format (4 GiB or more)";
    case Status::NotPacked:
      return "not a packed file";
    case Status::DataTruncated:
      return "packed data is truncated or damaged";
    case Status::Canceled:
      return "canceled";
    case Status::OutOfMemory:
      return "out of memory";
    case Status::CheckMismatch:
      return "unpacked data does not match its check value";
    case Status::SizeLimitExceeded:
      return "unpacked size is over the limit set";
  }
  return "unknown error";
}

std::string Result::Message() const {
  // Builds "path: description: system error", leaving out the path or the error when there is
  // none.
  std::string message = path.empty() ? "" : path + ": ";
  message += Describe(status);
  if (error) message += ": " + error.message();
  return message;
}

// Low byte first, whatever the machine's own order: 258 is 0x0102 and gives 02, 01, then zeros.
void WriteHeader(std::uint32_t unpackedSize, std::uint8_t out[HeaderSize]) {
  for (std::size_t i = 0; i < HeaderSize; ++i)
    out[i] = static_cast<std::uint8_t>(unpackedSize >> (8 * i));
}

std::optional<std::uint32_t> ReadPackedSize(std::span<const std::uint8_t> packed) {
  if (packed.size() < HeaderSize) return std::nullopt;
  std::uint32_t size = 0;
  // Widened before the shift, because a bare byte would be promoted to a signed int, whose sign
  // bit a high byte could reach. Bytes 02, 01 and zeros give 258 again.
  for (std::size_t i = 0; i < HeaderSize; ++i) size |= std::uint32_t{packed[i]} << (8 * i);
  return size;
}

Result CompressStream(ReadStream& source, WriteStream& dest, const Options& options) {
  return detail::CompressStreamWith(source, dest, options, detail::StartThread);
}

Result PackStream(ReadStream& source, WriteStream& dest, const Options& options) {
  using namespace detail;
  Result result;
  const std::optional<std::uint64_t> size = source.Size();
  if (!size) {
    result.status = Status::SourceUnreadable;
    result.error = make_error_code(FileErrc::SizeUnknown);
    return result;
  }
  if (*size >= MaxUnpackedSize) {
    result.status = Status::SourceTooLarge;
    return result;
  }
  std::uint8_t header[HeaderSize];
  // The test above keeps the size within 32 bits, so the cast loses nothing.
  WriteHeader(static_cast<std::uint32_t>(*size), header);
  dest.Write(header, sizeof header, result.error);
  if (result.error) {
    result.status = Status::DestUnwritable;
    return result;
  }
  SizedReader sized(source, *size);
  if (!options.check) {
    // The assignment replaces the whole result, so the header's bytes can be added only
    // afterwards.
    result = CompressStream(sized, dest, options);
    result.bytesWritten += HeaderSize;
    return result;
  }
  // The CRC is taken on the way into the compressor, over the unpacked bytes. Its value is
  // complete only when the run has ended, hence a trailer behind the stream rather than a field in
  // the header.
  CrcReader crc(sized);
  result = CompressStream(crc, dest, options);
  result.bytesWritten += HeaderSize;
  if (!result) return result;
  const Trailer trailer = MakeTrailer(crc.Crc(), static_cast<std::uint32_t>(*size));
  dest.Write(trailer.data(), trailer.size(), result.error);
  if (result.error) {
    result.status = Status::DestUnwritable;
    return result;
  }
  result.bytesWritten += TrailerSize;
  return result;
}

Result ReadHeader(ReadStream& source, std::uint32_t& unpackedSize) {
  return detail::ReadHeaderOf(source, source.Size(), unpackedSize);
}

Result UnpackStream(ReadStream& source, WriteStream& dest, const Options& options) {
  const std::optional<std::uint64_t> length = source.Size();
  std::uint32_t size = 0;
  if (Result header = detail::ReadHeaderOf(source, length, size, options.maxSize); !header)
    return header;
  Result result = detail::Decompress(source, dest, size, options, HeaderSize, length.value_or(0));
  result.bytesRead += HeaderSize;
  return result;
}

Result DecompressStream(ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
                        const Options& options) {
  if (unpackedSize > options.maxSize) return detail::Failure(Status::SizeLimitExceeded, "");
  return detail::Decompress(source, dest, unpackedSize, options, 0, source.Size().value_or(0));
}

Result CompressFile(const FileAt& source, const FileAt& dest, const Options& options) {
  return detail::CompressFileWith(detail::NativeFileSystem(), source, dest, options);
}

Result DecompressFile(const FileAt& source, const FileAt& dest, const Options& options) {
  return detail::DecompressFileWith(detail::NativeFileSystem(), source, &dest, options);
}

Result TestFile(const FileAt& source, const Options& options) {
  return detail::DecompressFileWith(detail::NativeFileSystem(), source, nullptr, options);
}

Result CompressStreamToFile(ReadStream& source, const FileAt& dest, const Options& options) {
  return detail::CompressInto(detail::NativeFileSystem(), source, nullptr, "", dest, options);
}

Result DecompressStreamToFile(ReadStream& source, const FileAt& dest, const Options& options) {
  return detail::DecompressInto(detail::NativeFileSystem(), source, "", dest, options);
}

std::unique_ptr<ReadStream> OpenSourceFile(const FileAt& source, const Options& options,
                                           std::error_code& error) {
  std::unique_ptr<detail::InputFile> input;
  error = detail::NativeFileSystem().OpenInput(
      source, {options.followSourceLink, options.sourceIdentity}, input);
  if (error) return nullptr;
  return input;
}

// The calls by name: paths, looked up as the system looks paths up.
Result CompressFile(const std::string& sourceName, const std::string& destName,
                    const Options& options) {
  return CompressFile(FileAt(sourceName), FileAt(destName), options);
}

Result DecompressFile(const std::string& sourceName, const std::string& destName,
                      const Options& options) {
  return DecompressFile(FileAt(sourceName), FileAt(destName), options);
}

Result TestFile(const std::string& sourceName, const Options& options) {
  return TestFile(FileAt(sourceName), options);
}

Result CompressStreamToFile(ReadStream& source, const std::string& destName,
                            const Options& options) {
  return CompressStreamToFile(source, FileAt(destName), options);
}

Result DecompressStreamToFile(ReadStream& source, const std::string& destName,
                              const Options& options) {
  return DecompressStreamToFile(source, FileAt(destName), options);
}

std::unique_ptr<ReadStream> OpenSourceFile(const std::string& sourceName, const Options& options,
                                           std::error_code& error) {
  return OpenSourceFile(FileAt(sourceName), options, error);
}

// Expects a bare file name, since the first character must be the dot. The shortest match has 23
// characters: in ".a.0123456789abcdef.tmp" `dot` is 23 - 21 = 2 and the digits stand at 3 to 18.
// Uppercase hex digits do not match.
bool IsTemporaryName(const std::string& name) {
  // ".", at least one character of the final name, ".", 16 hex digits, ".tmp"
  constexpr std::size_t Tail = 1 + 16 + 4;
  if (name.size() < 1 + 1 + Tail || name.front() != '.' || !name.ends_with(".tmp")) return false;
  const std::size_t dot = name.size() - Tail;
  if (name[dot] != '.') return false;
  for (std::size_t i = dot + 1; i < dot + 17; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vantrel
