// A coder bound to streams, its runs, and the stream helpers of the floors
// above (ReadFully, SizedReader).
#include "stream_run.h"

#include <cstring>
#include <new>

#include "best_encoder.h"
#include "bit_io.h"
#include "decoder.h"
#include "encoder.h"

namespace vantrel {

namespace detail {
namespace {

// The coder's own input callback: reads from its Source.
int32_t ReadFromSource(void* owner, uint8_t* buffer, int32_t count) {
  TCoder& c = *static_cast<TCoder*>(owner);
  auto& in = *static_cast<SourceChannel*>(c.Source);
  // Once the run is stopping (a failed write among others) nothing more is read.
  if (in.error || in.canceled || in.ended || c.Abort) return 0;
  std::size_t n = in.stream->Read(buffer, static_cast<std::size_t>(count), in.error);
  if (n > static_cast<std::size_t>(count)) n = static_cast<std::size_t>(count);  // a broken stream
  if (in.error) {
    c.Abort = true;
    return 0;
  }
  if (n == 0 && count > 0) in.ended = true;
  in.bytes += n;
  in.done += n;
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

}  // namespace

std::unique_ptr<TCoder> BoundCoder(SourceChannel& in, DestChannel& out) {
  auto coder = NewCoder();
  coder->Source = &in;
  coder->Dest = &out;
  coder->OnRead = {ReadFromSource, coder.get()};
  coder->OnWrite = {WriteToDest, coder.get()};
  return coder;
}

Status Outcome(const SourceChannel& in, const DestChannel& out, Result& result) {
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

Result EncodeStreamWith(ReadStream& source, WriteStream& dest, const EncodeOptions& options,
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
  result.status = Outcome(in, out, result);
  result.bytesRead = in.bytes;
  result.bytesWritten = out.bytes;
  return result;
}

Result DecodeOver(SourceChannel& in, DestChannel& out, std::uint32_t unpackedSize,
                  std::uint64_t& streamBytes) {
  Result result;
  TDecodeReport report;
  try {
    auto coder = BoundCoder(in, out);
    report = DecodeToStreamEnd(*coder, unpackedSize);
  } catch (const std::bad_alloc&) {
    result.status = Status::OutOfMemory;
    return result;
  }
  out.Flush();  // a run stopped early leaves what it had handed over held
  result.status = Outcome(in, out, result);
  if (result.ok() && report.ReadPastEnd) result.status = Status::DataTruncated;
  result.bytesRead = in.bytes;
  result.bytesWritten = out.bytes;
  streamBytes = report.StreamBytes;
  return result;
}

}  // namespace detail

Result EncodeStream(ReadStream& source, WriteStream& dest, const EncodeOptions& options) {
  return detail::EncodeStreamWith(source, dest, options, detail::StartThread);
}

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
  if (left_ == 0) {
    // The end must be the stream's end too: one more byte would be lost.
    std::uint8_t probe;
    if (inner_.Read(&probe, 1, error) != 0) error = make_error_code(FileError::SourceGrew);
    return 0;
  }
  if (count > left_) count = static_cast<std::size_t>(left_);
  const std::size_t n = inner_.Read(buffer, count, error);
  if (n == 0 && !error) error = make_error_code(FileError::SourceShrank);
  left_ -= n;
  return n;
}

}  // namespace vantrel
