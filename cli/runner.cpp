// The work: jobs dispatched in input order, on this thread or a queue's;
// each opens its two ends and is packed, unpacked or tested by one call of
// the library; then the input is removed where asked, and the result reported.
#include "runner.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "commands.h"
#include "seam.h"

namespace vantrel::cli {

int Runner::Run() {
  // The handlers clean up after a signal: outputs under a name, the progress
  // line. A run with neither ends by the signal's own action, which leaves
  // nothing behind either, and starts sooner: setting 45 handlers was a
  // twentieth of an empty run.
  if (planner_.WritesNamedFiles() || ProgressEnabled(cl_)) platform::InstallSignalHandlers();
  if (planner_.RefusedTerminal()) return 1;

  // More threads than a few per core only wait for one another (and may not
  // even start); the queue starts no more than there are files. By default
  // no more than the library's useful limit for one file: on 15 cores, 15
  // threads cost a quarter more processor time than 8 for at most a tenth
  // less time on one file.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  threadsInAll_ =
      cl_.threads == 0 ? std::min(cores, MaxUsefulThreads) : std::min(cl_.threads, 4 * cores);
  unsigned threads = threadsInAll_;
  // Standard output takes one result after the other; a listing only reads headers.
  if (planner_.WritesStdout() || (cl_.mode == Mode::List && !cl_.verbose)) threads = 1;
  if (!cl_.recursive)
    threads = std::min<unsigned>(threads, static_cast<unsigned>(cl_.inputs.size()));
  // Descriptors: a running job holds up to four (its folder, its input, its
  // output and the output's folder), a waiting one its folder, the walk a
  // bounded number; threads and the jobs that wait for them stay within
  // what the process may hold.
  const std::uint64_t limit = platform::OpenFileLimit();
  const std::uint64_t spare = limit > WalkOpenLevels + 16 ? limit - WalkOpenLevels - 16 : 0;
  threads = std::max(1u, static_cast<unsigned>(std::min<std::uint64_t>(threads, spare / 6)));
  const std::uint64_t left = spare > 4 * threads ? spare - 4 * threads : 0;
  const auto waiting =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, 4 * std::uint64_t{threads} + 16));
  if (threads > 1) queue_ = std::make_unique<WorkQueue>(threads, waiting);
  holdJobs_ = cl_.mode == Mode::Pack && planner_.WritesStdout();

  for (const auto& input : cl_.inputs) {
    if (platform::CaughtSignal() || readerGone_.load()) break;
    planner_.Plan(input);
    reporter_.Flush();
  }
  if (holdJobs_ && !DispatchHeld()) {
    reporter_.FlushAll();
    return 1;
  }
  reporter_.FlushAll();
  if (queue_) queue_->Finish();
  progress_.Finish();
  folderSyncs_.SyncAll();  // what is in place stays, even after a signal

  if (const int signal = platform::CaughtSignal()) return platform::ExitStatusForSignal(signal);
  if (cl_.mode == Mode::List) lister_.Print();
  int status = reporter_.ExitStatus();
  if (const std::string failure = StandardOutputFailure();
      !failure.empty() && !readerGone_.load()) {
    console_.Write(MessageLine(StdoutLabel, failure));
    status = 1;
  }
  return status;
}

void Runner::Dispatch(Job job) {
  // Only what goes to standard output waits: a named file among "-" still
  // goes to its own output.
  const bool toStdout = !job.output && (!job.outputFd || *job.outputFd == 1);
  if (holdJobs_ && toStdout) {
    heldSlots_.push_back(job.slot);
    if (!held_) held_ = std::move(job);
    return;
  }
  if (cl_.mode != Mode::List || cl_.verbose) progress_.AddWork(job.size);
  ++unfinished_;
  auto run = [this](const Job& j) {
    Outcome outcome = Execute(j);
    --unfinished_;
    return outcome;
  };
  if (!queue_) return Complete(job.slot, run(job));
  queue_->Push([this, run, job = std::move(job)] { reporter_.Complete(job.slot, run(job)); });
}

// The inputs held for standard output: one is packed, several are refused
// before anything is written (the second would be lost behind the first).
bool Runner::DispatchHeld() {
  holdJobs_ = false;
  if (heldSlots_.size() > 1) {
    for (const std::size_t slot : heldSlots_) Complete(slot, {});
    Outcome refusal;
    refusal.Error(StdoutLabel,
                  std::string("a packed file holds one input; ") +
                      (cl_.toStdout ? "-c packs only one (" : "standard output takes only one (") +
                      std::to_string(heldSlots_.size()) + " given)");
    Complete(reporter_.Open(), std::move(refusal));
    return false;
  }
  if (held_) Dispatch(std::move(*held_));
  return true;
}

// ---- Work ------------------------------------------------------------------

Outcome Runner::Execute(const Job& job) {
  if (platform::CaughtSignal() || readerGone_.load()) return {};
  if (!job.fromStdin) seam::Reached("open", job.label);
  // The progress line names the file while it is worked on.
  struct InFlight {
    Progress& progress;
    std::uint64_t token;
    ~InFlight() { progress.Stopped(token); }
  } inFlight{progress_, progress_.Started(job.label)};
  switch (cl_.mode) {
    case Mode::Pack:
      return Pack(job);
    case Mode::Unpack:
    case Mode::Test:
      return Unpack(job);
    case Mode::List:
      return lister_.List(job);
  }
  return {};
}

void Runner::Failed(Outcome& outcome, const Job& job, const Result& result,
                    std::uint64_t inputBytes) const {
  // After a signal every failure is the signal's doing; the exit status says it.
  if (platform::CaughtSignal()) return;
  if (result.status == Status::DestUnwritable && result.error == std::errc::broken_pipe &&
      readerGone_.exchange(true))
    return;
  outcome.Failed(job.label, result, inputBytes);
}

// A complete output: removes the input when asked, and reports.
void Runner::Done(Outcome& outcome, const Job& job, const Sink& sink, std::uint64_t unpacked,
                  std::uint64_t packed, bool keepInput,
                  const std::optional<Removal>& removal) const {
  if (SyncFor(cl_) == SyncPolicy::FilesOnly && job.output && !job.intoDevice)
    folderSyncs_.Add(*job.output, job.outputFolder->Identity());
  bool removed = false;
  if (removal && !keepInput) {
    seam::Reached("remove", job.label);
    if (const std::error_code error = removal->Remove()) {
      outcome.Error(job.label, error == FileError::SourceChanged
                                   ? "was replaced while it was read -- not removed"
                                   : "cannot remove: " + error.message());
    } else {
      removed = true;
    }
  }
  if (!cl_.verbose) return;
  std::string line = QuoteName(job.label) + ": " + Ratio(packed, unpacked);
  if (job.output || job.outputFd)
    line += (removed ? " -- replaced with " : " -- created ") + QuoteName(sink.label);
  // The verbose line comes first, any failure to remove after it.
  outcome.text = line + "\n" + outcome.text;
}

// ---- The modes: each is one library call over the job's two ends ----------

Result Runner::Code(const Calls& calls, const Job& job, JobEnds& ends) {
  Source& source = ends.source;
  Tracker tracker(progress_, SyncFor(cl_));
  // Metadata is the source file's, which only the file calls see.
  CallOptions options =
      calls.packs ? PackingOptions(tracker, source.ByName()) : tracker.Callback(source.ByName());
  options = Tracker::ForFile(options, job, cl_.force);
  if (!job.fromStdin) seam::Reached("code", job.label);
  Result result;
  switch (ends.sink.kind) {
    case Sink::Kind::File:
      result = source.ByName() ? calls.fileToFile(job.Input(), job.Output(), options)
                               : calls.streamToFile(source.Stream(), job.Output(), options);
      break;
    case Sink::Kind::Stream:
      result = calls.streamToStream(source.Stream(), *ends.sink.stream, options);
      if (result.status == Status::DestUnwritable) result.path = ends.sink.label;
      break;
    case Sink::Kind::Nowhere:
      if (source.ByName()) {
        result = TestFile(job.Input(), options.Testing());
      } else {
        NullWriteStream nowhere;
        result = calls.streamToStream(source.Stream(), nowhere, options);
      }
      break;
  }
  tracker.Settle(source.Work(job));
  return result;
}

Outcome Runner::Pack(const Job& job) {
  Outcome outcome;
  JobEnds ends(cl_, progress_);
  if (!ends.Open(job, false, outcome)) return outcome;
  if (ends.source.packInPlaceAt) return PackInPlace(job, ends);
  const Result result = Code(PackCalls, job, ends);
  if (!result) {
    Failed(outcome, job, result);
  } else {
    Done(outcome, job, ends.sink, result.bytesRead, result.bytesWritten, false, ends.removal);
  }
  return outcome;
}

// Unpacking, and testing: unpacking to nowhere.
Outcome Runner::Unpack(const Job& job) {
  Outcome outcome;
  JobEnds ends(cl_, progress_);
  if (!ends.Open(job, false, outcome)) return outcome;
  const Result result = Code(UnpackCalls, job, ends);
  if (!result) {
    Failed(outcome, job, result, ends.source.BytesRead(job));
    return outcome;
  }
  // Bytes after the stream are not lost data of this file, but they are
  // something the user may want to see, so the input stays.
  const bool trailing = result.trailingBytes > 0;
  if (trailing) outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
  if (ends.sink.kind == Sink::Kind::Nowhere) {
    if (!trailing && cl_.verbose)
      outcome.Note(job.label +
                   (result.checked ? ": OK, check value matches" : ": OK, no check value"));
    return outcome;
  }
  const std::uint64_t packed = ends.source.BytesRead(job);
  Done(outcome, job, ends.sink, result.bytesWritten,
       packed - std::min(packed, result.trailingBytes), trailing, ends.removal);
  return outcome;
}

namespace {

// At most `limit` bytes of a stream; one more is an error, and sets tooLarge.
class CappedReader final : public ReadStream {
 public:
  CappedReader(ReadStream& inner, std::uint64_t limit) : inner_(inner), left_(limit) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    if (left_ == 0) {
      std::uint8_t probe;
      if (inner_.Read(&probe, 1, error) == 0) return 0;
      tooLarge = true;
      error = std::make_error_code(std::errc::file_too_large);
      return 0;
    }
    const std::size_t n = inner_.Read(buffer, std::min<std::uint64_t>(count, left_), error);
    left_ -= n;
    return n;
  }
  bool tooLarge = false;

 private:
  ReadStream& inner_;
  std::uint64_t left_;
};

}  // namespace

// A pipe packed onto a standard output that can be written anywhere, with no
// copy aside: a placeholder header, the stream, then the header in its place.
// On a failure, or an input of 4 GiB that no header can describe, the output
// is cut back to where it began.
Outcome Runner::PackInPlace(const Job& job, JobEnds& ends) {
  ReadStream& in = ends.source.Stream();
  WriteStream& out = *ends.sink.stream;
  const std::uint64_t offset = *ends.source.packInPlaceAt;
  Outcome outcome;
  Tracker tracker(progress_, SyncFor(cl_));
  std::uint8_t header[HeaderSize] = {};
  std::error_code error;
  out.Write(header, sizeof header, error);
  if (error) {
    outcome.Error(StdoutLabel, error.message());
    return outcome;
  }
  CappedReader capped(in, MaxUnpackedSize - 1);
  progress_.BeginUnknown();
  Result result = EncodeStream(capped, out, PackingOptions(tracker, false));
  progress_.EndUnknown();
  if (result) {
    WriteHeader(static_cast<std::uint32_t>(result.bytesRead), header);
    if (const std::error_code patched =
            platform::WriteStandardOutputAt(offset, header, HeaderSize)) {
      result.status = Status::DestUnwritable;
      result.error = patched;
    }
  }
  if (!result) {
    platform::TruncateStandardOutput(offset);
    if (capped.tooLarge) {
      outcome.Error(job.label, Describe(Status::SourceTooLarge));
      return outcome;
    }
    if (result.status == Status::DestUnwritable) result.path = StdoutLabel;
    Failed(outcome, job, result);
    return outcome;
  }
  Done(outcome, job, ends.sink, result.bytesRead, result.bytesWritten + HeaderSize, true,
       std::nullopt);
  return outcome;
}

int Run(const CommandLine& commandLine) {
  return Runner(commandLine).Run();
}

}  // namespace vantrel::cli
