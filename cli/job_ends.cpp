#include "job_ends.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform.h"

namespace vantrel::cli {

namespace {

// Why an input opened here could not be read, in the words planning uses.
std::string ReadFailure(const std::error_code& error) {
  if (error == FileError::NotRegularFile) return "is not a regular file";
  return error.message();
}

// Standard input: the library's, which stops waiting once a signal was
// caught, with the length a redirected file has left.
class StandardInputSource final : public ReadStream {
 public:
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    return in_->Read(buffer, count, error);
  }
  std::optional<std::uint64_t> Size() const override { return platform::StandardInputFileSize(); }

 private:
  std::unique_ptr<ReadStream> in_ = StandardInput([] { return platform::CaughtSignal() != 0; });
};

}  // namespace

bool JobEnds::Open(const Job& job, bool asStream, Outcome& outcome) {
  // Like -c, writing into a descriptor, a device or a pipe keeps the input.
  if (cl_.removeInput && !job.fromStdin && job.nameIdentity && job.output && !job.intoDevice)
    removal = Removal{job.inputFolder, job.inputName, *job.nameIdentity};
  sink = SinkFor(job);
  return OpenSource(job, asStream, outcome) && OpenSink(job, outcome);
}

Sink JobEnds::SinkFor(const Job& job) const {
  Sink planned;
  if (cl_.mode == Mode::Test || cl_.mode == Mode::List) return planned;
  if (job.output && !job.intoDevice) {
    planned.kind = Sink::Kind::File;
    planned.label = *job.output;
    return planned;
  }
  planned.kind = Sink::Kind::Stream;
  const bool otherDescriptor = job.outputFd && *job.outputFd != 1;
  planned.standardOutput = !job.output && !otherDescriptor;
  planned.label = job.output ? *job.output : otherDescriptor ? *cl_.output : StdoutLabel;
  return planned;
}

bool JobEnds::OpenSource(const Job& job, bool asStream, Outcome& outcome) {
  if (!job.fromStdin) {
    if (!asStream && sink.kind != Sink::Kind::Stream) return true;
    SourceOptions rules;
    rules.followSourceLink = cl_.force;
    rules.sourceIdentity = job.identity;
    std::error_code error;
    auto file = OpenSourceFile(job.Input(), rules, error);
    if (!file) {
      outcome.Error(job.label, ReadFailure(error));
      return false;
    }
    source.Take(std::move(file));
    return true;
  }

  auto in = std::make_unique<StandardInputSource>();
  const auto size = in->Size();
  if (cl_.mode != Mode::Pack) {
    if (size && cl_.mode == Mode::Unpack) progress_.AddWork(*size);
    source.Take(std::move(in));
    return true;
  }
  // The header needs the length before the stream: a redirected file knows
  // it; a pipe goes straight to a standard output that can be written
  // anywhere (unless a check value must follow the stream, which that path
  // does not write), or else is copied aside first.
  if (size && sink.kind != Sink::Kind::File) {
    progress_.AddWork(*size);
    source.stdin_ = std::move(in);
    source.Take(std::make_unique<SizedReader>(*source.stdin_, *size));
    return true;
  }
  if (sink.standardOutput && !cl_.check) {
    if (const auto offset = platform::StandardOutputOffset()) {
      source.packInPlaceAt = offset;
      source.Take(std::move(in));
      return true;
    }
  }
  // The copy's bytes are the work's total; packing them goes over them again.
  if (!SpoolStdin(*in, outcome, job)) return false;
  progress_.Rewind(source.spool_.Size());
  source.Take(source.spool_.Reader());
  return true;
}

bool JobEnds::SpoolStdin(ReadStream& in, Outcome& outcome, const Job& job) {
  Spool& spool = source.spool_;
  std::uint64_t reported = 0;
  progress_.BeginUnknown();
  const Spool::Outcome spooled = spool.Fill(in, MaxUnpackedSize, [&](std::uint64_t bytes) {
    progress_.AddWork(bytes - reported);
    progress_.Advance(bytes - reported);
    reported = bytes;
    return platform::CaughtSignal() == 0;
  });
  progress_.EndUnknown();
  if (platform::CaughtSignal()) return false;
  switch (spooled) {
    case Spool::Outcome::Ok:
      progress_.AddWork(spool.Size() - std::min(reported, spool.Size()));
      return true;
    case Spool::Outcome::TooLarge:
      outcome.Error(job.label, Describe(Status::SourceTooLarge));
      break;
    case Spool::Outcome::ReadFailed:
      outcome.Error(job.label, spool.Error().message());
      break;
    case Spool::Outcome::WriteFailed: {
      // The temporary folder is where the space ran out: say which, and how to
      // choose another.
      std::error_code unset;
      std::filesystem::path folder = std::filesystem::temp_directory_path(unset);
      if (unset) folder = "/tmp";
      outcome.Error(job.label, "cannot copy to a temporary file in " + folder.string() + " (" +
                                   platform::TemporaryFolderVariable +
                                   " chooses the folder): " + spool.Error().message());
      break;
    }
    case Spool::Outcome::Stopped:
      break;
  }
  return false;
}

bool JobEnds::OpenSink(const Job& job, Outcome& outcome) {
  if (sink.kind != Sink::Kind::Stream) return true;
  if (job.intoDevice) {
    std::error_code error;
    sink.stream = platform::OpenForWritingInto(*job.outputFolder, job.outputName, error);
    if (!sink.stream) outcome.Error(*job.output, error.message());
    return sink.stream != nullptr;
  }
  sink.stream = sink.standardOutput ? StandardOutput() : platform::DescriptorStream(*job.outputFd);
  return true;
}

}  // namespace vantrel::cli
