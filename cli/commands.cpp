#include "commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "file_ops.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
#include "vantrel/vantrel.h"
#include "work_queue.h"

namespace vantrel::cli {

namespace {

constexpr const char* StdinLabel = "(stdin)";
constexpr const char* StdoutLabel = "(stdout)";

// One input and where its result goes.
struct Job {
  std::size_t slot = 0;
  std::string input;  // a path; unused for standard input
  bool fromStdin = false;
  std::string label;                  // its name in messages
  std::optional<std::string> output;  // a file; else standard output (or none: -t, -l)
  std::uint64_t size = 0;             // the input's length when known
};

struct ListRow {
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::string check;  // with -lv: how the test ended
  std::string name;
};

// "64.1%": the share of the unpacked size that packing saved.
std::string Ratio(std::uint64_t packed, std::uint64_t unpacked) {
  double saved = unpacked == 0
                     ? 0.0
                     : 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(unpacked));
  if (saved > -0.05 && saved < 0.05) saved = 0.0;  // no "-0.0%"
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

std::string Reason(const Result& result) {
  return result.error ? result.error.message() : Describe(result.status);
}

std::string TrailingReason(std::uint64_t bytes) {
  return "ignored " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         " after the packed data";
}

// Feeds the library's progress reports of one operation into the run's
// progress, and turns a caught signal into a cancel.
class Tracker {
 public:
  Tracker(Progress& progress, SyncPolicy sync) : progress_(progress), sync_(sync) {}
  Options Callback(bool copyMetadata, unsigned threads = 1) {
    Options options;
    options.copyMetadata = copyMetadata;
    options.threads = threads;
    options.sync = sync_;
    options.progress = [this](std::uint64_t done, std::uint64_t) {
      if (done > reported_) {
        progress_.Advance(done - reported_);
        reported_ = done;
      }
      return platform::CaughtSignal() == 0;
    };
    return options;
  }
  // Counts the rest of `size` as done, whatever the operation read.
  void Settle(std::uint64_t size) {
    if (size > reported_) progress_.Advance(size - reported_);
    reported_ = std::max(reported_, size);
  }

 private:
  Progress& progress_;
  SyncPolicy sync_;
  std::uint64_t reported_ = 0;
};

class Runner {
 public:
  explicit Runner(const CommandLine& cl)
      : cl_(cl),
        reporter_(console_),
        progress_(console_, ProgressEnabled(cl), cl.progress == ProgressMode::On) {}

  int Run();

 private:
  static bool ProgressEnabled(const CommandLine& cl) {
    if (cl.progress == ProgressMode::Auto) {
      return !cl.quiet && platform::IsTerminal(platform::StdStream::Error);
    }
    return cl.progress == ProgressMode::On;
  }

  bool ReadsStdin() const {
    return std::find(cl_.inputs.begin(), cl_.inputs.end(), StandardInputName) != cl_.inputs.end();
  }
  bool WritesStdout() const {
    if (cl_.mode != Mode::Pack && cl_.mode != Mode::Unpack) return false;
    return cl_.toStdout || (ReadsStdin() && !cl_.output);
  }
  bool RefusedTerminal();

  void Plan(const std::string& path, bool fromWalk);
  void PlanStdin();
  void PlanFile(const std::string& path, std::size_t slot, bool fromWalk);
  bool OutputAllowed(const Job& job, Outcome& outcome);
  void Dispatch(Job job);
  void Complete(std::size_t slot, Outcome outcome) {
    reporter_.Complete(slot, std::move(outcome));
    if (!queue_) reporter_.Flush();
  }

  Outcome Execute(const Job& job);
  // Packing threads for one file: all of -T shared among the files not yet
  // done, so that the last files, or a lone one, use the threads left.
  // Outputs are flushed where a crash could lose data: over an existing file
  // (the library's default), and before --rm removes the input.
  SyncPolicy SyncFor() const {
    return cl_.sync || cl_.removeInput ? SyncPolicy::Always : SyncPolicy::WhereNeeded;
  }
  unsigned PackThreads() const {
    return std::max(1u, threadsInAll_ / std::max(1u, unfinished_.load()));
  }
  Outcome Pack(const Job& job);
  Outcome Unpack(const Job& job);
  Outcome Test(const Job& job);
  Outcome List(const Job& job);

  void Failed(Outcome& outcome, const Job& job, const Result& result,
              const std::string& spoolPath = {}) const;
  void Done(Outcome& outcome, const Job& job, std::uint64_t unpacked, std::uint64_t packed,
            bool keepInput) const;
  bool SpoolStdin(Spool& spool, ReadStream& in, std::uint64_t limit, Outcome& outcome,
                  const Job& job);
  Outcome PackStdinInPlace(const Job& job, ReadStream& in, std::uint64_t offset);
  void PrintListing();

  const CommandLine& cl_;
  Console console_;
  Reporter reporter_;
  Progress progress_;
  std::unique_ptr<WorkQueue> queue_;  // null: everything runs on this thread
  unsigned threadsInAll_ = 1;            // -T
  std::atomic<unsigned> unfinished_{0};  // files dispatched and not yet done
  std::mutex rowsMutex_;
  std::map<std::size_t, ListRow> rows_;  // by slot: input order
};

bool Runner::RefusedTerminal() {
  if (cl_.force) return false;
  if (cl_.mode == Mode::Pack && WritesStdout() &&
      platform::IsTerminal(platform::StdStream::Output)) {
    console_.Write(
        MessageLine(StdoutLabel, "packed data is not written to a terminal; use -f to force"));
    return true;
  }
  if (cl_.mode != Mode::Pack && ReadsStdin() && platform::IsTerminal(platform::StdStream::Input)) {
    console_.Write(
        MessageLine(StdinLabel, "packed data is not read from a terminal; use -f to force"));
    return true;
  }
  return false;
}

int Runner::Run() {
  if (RefusedTerminal()) return 1;

  threadsInAll_ = cl_.threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : cl_.threads;
  unsigned threads = threadsInAll_;
  // Standard output takes one result after the other; a listing only reads headers.
  if (WritesStdout() || (cl_.mode == Mode::List && !cl_.verbose)) threads = 1;
  if (!cl_.recursive)
    threads = std::min<unsigned>(threads, static_cast<unsigned>(cl_.inputs.size()));
  if (threads > 1) queue_ = std::make_unique<WorkQueue>(threads);

  for (const auto& input : cl_.inputs) {
    if (platform::CaughtSignal()) break;
    Plan(input, false);
    reporter_.Flush();
  }
  reporter_.FlushAll();
  if (queue_) queue_->Finish();
  progress_.Finish();

  if (const int signal = platform::CaughtSignal()) return platform::ExitStatusForSignal(signal);
  if (cl_.mode == Mode::List) PrintListing();
  int status = reporter_.ExitStatus();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    console_.Write(MessageLine(StdoutLabel, "cannot write standard output"));
    status = 1;
  }
  return status;
}

// ---- Planning --------------------------------------------------------------

void Runner::Plan(const std::string& path, bool fromWalk) {
  if (!fromWalk && path == StandardInputName) return PlanStdin();
  if (fromWalk) {
    // In a folder only the files the mode is about count; the others are
    // passed over without a word.
    const bool packed = HasSuffix(path, cl_.suffix);
    if (cl_.mode == Mode::Pack ? packed : !packed) return;
  }
  const std::size_t slot = reporter_.Open();
  Outcome outcome;
  std::error_code error;
  FileKind kind = KindOf(path, error);
  if (kind == FileKind::SymbolicLink) {
    if (!cl_.force) {
      outcome.Warning(path, "is a symbolic link -- skipped; use -f to follow it", cl_.quiet);
      return Complete(slot, std::move(outcome));
    }
    kind = TargetKindOf(path, error);
    if (kind == FileKind::Directory && fromWalk) {
      // Entering linked folders could go round in circles.
      outcome.Warning(path, "is a symbolic link to a directory -- skipped", cl_.quiet);
      return Complete(slot, std::move(outcome));
    }
  }
  switch (kind) {
    case FileKind::Missing:
      outcome.Error(path,
                    error ? error.message()
                          : std::make_error_code(std::errc::no_such_file_or_directory).message());
      return Complete(slot, std::move(outcome));
    case FileKind::Directory:
      if (!cl_.recursive) {
        outcome.Warning(path, "is a directory -- skipped; use -r to enter it", cl_.quiet);
        return Complete(slot, std::move(outcome));
      }
      Complete(slot, {});
      for (const auto& entry : WalkDirectory(path)) {
        if (platform::CaughtSignal()) return;
        if (entry.error) {
          Outcome failure;
          failure.Error(entry.path, entry.error.message());
          Complete(reporter_.Open(), std::move(failure));
        } else {
          Plan(entry.path, true);
        }
        reporter_.Flush();
      }
      return;
    case FileKind::Regular:
      return PlanFile(path, slot, fromWalk);
    case FileKind::SymbolicLink:
    case FileKind::Other:
      break;
  }
  outcome.Warning(path, "is not a regular file -- skipped", cl_.quiet);
  Complete(slot, std::move(outcome));
}

void Runner::PlanStdin() {
  Job job;
  job.slot = reporter_.Open();
  job.fromStdin = true;
  job.label = StdinLabel;
  if (cl_.mode == Mode::Pack || cl_.mode == Mode::Unpack) job.output = cl_.output;
  Outcome outcome;
  if (job.output && !OutputAllowed(job, outcome)) return Complete(job.slot, std::move(outcome));
  Dispatch(std::move(job));
}

void Runner::PlanFile(const std::string& path, std::size_t slot, bool fromWalk) {
  Job job;
  job.slot = slot;
  job.input = path;
  job.label = path;
  job.size = FileSize(path).value_or(0);
  Outcome outcome;
  switch (cl_.mode) {
    case Mode::Pack:
      if (!fromWalk && HasSuffix(path, cl_.suffix) && !cl_.force) {
        outcome.Warning(path, "already has the suffix " + cl_.suffix + " -- skipped", cl_.quiet);
        return Complete(slot, std::move(outcome));
      }
      if (!cl_.toStdout) job.output = cl_.output.value_or(PackedName(path, cl_.suffix));
      break;
    case Mode::Unpack:
      if (cl_.toStdout) break;
      job.output = cl_.output ? cl_.output : UnpackedName(path, cl_.suffix);
      if (!job.output) {
        outcome.Warning(path,
                        "does not end in " + cl_.suffix + " -- skipped; use -o to name the output",
                        cl_.quiet);
        return Complete(slot, std::move(outcome));
      }
      break;
    case Mode::Test:
    case Mode::List:
      break;
  }
  if (job.output && !OutputAllowed(job, outcome)) return Complete(slot, std::move(outcome));
  Dispatch(std::move(job));
}

// An existing output is replaced only with -f or the user's yes.
bool Runner::OutputAllowed(const Job& job, Outcome& outcome) {
  const std::string& output = *job.output;
  if (!job.fromStdin && SameFile(job.input, output)) {
    outcome.Error(job.label, "input and output are the same file");
    return false;
  }
  if (cl_.force || !Exists(output)) return true;
  // Standard input answers the question only when it is a terminal that
  // carries no data.
  if (platform::IsTerminal(platform::StdStream::Input) && !ReadsStdin()) {
    if (console_.Ask("vantrel: " + output + " already exists; overwrite (y/n)? ")) return true;
    if (platform::CaughtSignal()) return false;  // interrupted: the exit status tells
    outcome.Warning(output, "not overwritten", cl_.quiet);
    return false;
  }
  outcome.Error(output, "already exists; use -f to overwrite");
  return false;
}

void Runner::Dispatch(Job job) {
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

// ---- Work ------------------------------------------------------------------

Outcome Runner::Execute(const Job& job) {
  if (platform::CaughtSignal()) return {};
  switch (cl_.mode) {
    case Mode::Pack:
      return Pack(job);
    case Mode::Unpack:
      return Unpack(job);
    case Mode::Test:
      return Test(job);
    case Mode::List:
      return List(job);
  }
  return {};
}

void Runner::Failed(Outcome& outcome, const Job& job, const Result& result,
                    const std::string& spoolPath) const {
  // After a signal every failure is the signal's doing; the exit status says it.
  if (platform::CaughtSignal()) return;
  std::string name = result.path;
  if (name.empty() || name == spoolPath) name = job.label;
  outcome.Error(name, Reason(result));
}

// A complete output: removes the input when asked, and reports.
void Runner::Done(Outcome& outcome, const Job& job, std::uint64_t unpacked, std::uint64_t packed,
                  bool keepInput) const {
  bool removed = false;
  if (cl_.removeInput && job.output && !job.fromStdin && !keepInput) {
    if (const std::error_code error = RemoveFile(job.input)) {
      outcome.Error(job.input, "cannot remove: " + error.message());
    } else {
      removed = true;
    }
  }
  if (!cl_.verbose) return;
  std::string line = job.label + ": " + Ratio(packed, unpacked);
  if (job.output) line += (removed ? " -- replaced with " : " -- created ") + *job.output;
  // The verbose line comes first, any failure to remove after it.
  outcome.text = line + "\n" + outcome.text;
}

bool Runner::SpoolStdin(Spool& spool, ReadStream& in, std::uint64_t limit, Outcome& outcome,
                        const Job& job) {
  std::uint64_t reported = 0;
  progress_.BeginUnknown();
  const Spool::Outcome spooled = spool.Fill(in, limit, [&](std::uint64_t bytes) {
    progress_.AddWork(bytes - reported);
    progress_.Advance(bytes - reported);
    reported = bytes;
    return platform::CaughtSignal() == 0;
  });
  progress_.EndUnknown();
  if (platform::CaughtSignal()) return false;
  switch (spooled) {
    case Spool::Outcome::Ok:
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
      std::error_code ignored;
      const std::filesystem::path folder =
          spool.Path().empty() ? std::filesystem::temp_directory_path(ignored)
                               : std::filesystem::path(spool.Path()).parent_path();
      outcome.Error(job.label, "cannot copy to a temporary file in " + folder.string() +
                                   " (TMPDIR chooses the folder): " + spool.Error().message());
      break;
    }
    case Spool::Outcome::Stopped:
      break;
  }
  return false;
}

Outcome Runner::Pack(const Job& job) {
  Outcome outcome;
  Tracker tracker(progress_, SyncFor());
  if (!job.fromStdin && job.output) {
    const Result result = CompressFile(job.input, *job.output, tracker.Callback(true, PackThreads()));
    tracker.Settle(job.size);
    if (!result) {
      Failed(outcome, job, result);
    } else {
      Done(outcome, job, result.bytesRead, result.bytesWritten, false);
    }
    return outcome;
  }

  // The header needs the length before the stream: a file or a redirected
  // file knows it, a pipe is copied aside first.
  std::unique_ptr<ReadStream> owned;
  std::unique_ptr<ReadStream> stdinStream;
  ReadStream* source = nullptr;
  Spool spool;
  if (!job.fromStdin) {
    std::error_code error;
    owned = FileReader::Open(job.input, error);
    if (!owned) {
      outcome.Error(job.label, error.message());
      return outcome;
    }
    source = owned.get();
  } else {
    stdinStream = platform::OpenStandardInput();
    const auto size = platform::StandardInputFileSize();
    if (size && !job.output) {
      progress_.AddWork(*size);
      owned = std::make_unique<SizedReader>(*stdinStream, *size);
      source = owned.get();
    } else if (const auto offset = job.output ? std::nullopt : platform::StandardOutputOffset()) {
      return PackStdinInPlace(job, *stdinStream, *offset);
    } else {
      if (!SpoolStdin(spool, *stdinStream, MaxUnpackedSize, outcome, job)) return outcome;
      progress_.AddWork(spool.Size());
      if (job.output) {
        spool.Close();
        const Result result = CompressFile(spool.Path(), *job.output, tracker.Callback(false, PackThreads()));
        tracker.Settle(spool.Size());
        if (!result) {
          Failed(outcome, job, result, spool.Path());
        } else {
          Done(outcome, job, result.bytesRead, result.bytesWritten, false);
        }
        return outcome;
      }
      owned = spool.Reader();
      source = owned.get();
    }
  }

  const std::uint64_t size = source->Size().value_or(0);
  if (size >= MaxUnpackedSize) {
    outcome.Error(job.label, Describe(Status::SourceTooLarge));
    return outcome;
  }
  std::uint8_t header[HeaderSize];
  WriteHeader(static_cast<std::uint32_t>(size), header);
  auto out = StandardOutput();
  std::error_code error;
  out->Write(header, sizeof header, error);
  if (error) {
    outcome.Error(StdoutLabel, error.message());
    return outcome;
  }
  SizedReader sized(*source, size);
  Result result = CompressStream(sized, *out, tracker.Callback(false, PackThreads()));
  tracker.Settle(size);
  if (result.status == Status::DestUnwritable) result.path = StdoutLabel;
  if (!result) {
    Failed(outcome, job, result);
  } else {
    Done(outcome, job, result.bytesRead, result.bytesWritten + HeaderSize, true);
  }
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
Outcome Runner::PackStdinInPlace(const Job& job, ReadStream& in, std::uint64_t offset) {
  Outcome outcome;
  Tracker tracker(progress_, SyncFor());
  auto out = StandardOutput();
  std::uint8_t header[HeaderSize] = {};
  std::error_code error;
  out->Write(header, sizeof header, error);
  if (error) {
    outcome.Error(StdoutLabel, error.message());
    return outcome;
  }
  CappedReader capped(in, MaxUnpackedSize - 1);
  progress_.BeginUnknown();
  Result result = CompressStream(capped, *out, tracker.Callback(false, PackThreads()));
  progress_.EndUnknown();
  if (result) {
    WriteHeader(static_cast<std::uint32_t>(result.bytesRead), header);
    if (const std::error_code patched = platform::WriteStandardOutputAt(offset, header, HeaderSize)) {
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
  Done(outcome, job, result.bytesRead, result.bytesWritten + HeaderSize, true);
  return outcome;
}

Outcome Runner::Unpack(const Job& job) {
  Outcome outcome;
  Tracker tracker(progress_, SyncFor());
  auto finished = [&](const Result& result, std::uint64_t packed, const std::string& spoolPath) {
    if (!result) return Failed(outcome, job, result, spoolPath);
    // Bytes after the stream are not lost data of this file, but they are
    // something the user may want to see, so the input stays.
    if (result.trailingBytes > 0)
      outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
    Done(outcome, job, result.bytesWritten, packed - std::min(packed, result.trailingBytes),
         result.trailingBytes > 0);
  };

  if (!job.fromStdin && job.output) {
    const Result result = DecompressFile(job.input, *job.output, tracker.Callback(true));
    tracker.Settle(job.size);
    finished(result, job.size, {});
    return outcome;
  }

  std::unique_ptr<ReadStream> owned;
  ReadStream* source = nullptr;
  if (!job.fromStdin) {
    std::error_code error;
    owned = FileReader::Open(job.input, error);
    if (!owned) {
      outcome.Error(job.label, error.message());
      return outcome;
    }
    source = owned.get();
  } else {
    owned = platform::OpenStandardInput();
    source = owned.get();
    if (job.output) {
      // DecompressFile gives the output file its all-or-nothing handling.
      Spool spool;
      if (!SpoolStdin(spool, *source, std::numeric_limits<std::uint64_t>::max(), outcome, job)) {
        return outcome;
      }
      spool.Close();
      progress_.AddWork(spool.Size());
      const Result result = DecompressFile(spool.Path(), *job.output, tracker.Callback(false));
      tracker.Settle(spool.Size());
      finished(result, spool.Size(), spool.Path());
      return outcome;
    }
    if (const auto size = source->Size()) progress_.AddWork(*size);
  }

  CountingReader counted(*source);
  std::uint8_t header[HeaderSize];
  std::error_code error;
  if (ReadFully(counted, header, sizeof header, error) < sizeof header) {
    if (!platform::CaughtSignal()) {
      outcome.Error(job.label, error ? error.message() : Describe(Status::NotPacked));
    }
    return outcome;
  }
  auto out = StandardOutput();
  Result result = DecompressStream(counted, *out, *ReadPackedSize(header), tracker.Callback(false));
  tracker.Settle(job.size);
  if (result.status == Status::DestUnwritable) result.path = StdoutLabel;
  finished(result, counted.Bytes(), {});
  return outcome;
}

Outcome Runner::Test(const Job& job) {
  Outcome outcome;
  Tracker tracker(progress_, SyncFor());
  Result result;
  if (!job.fromStdin) {
    result = TestFile(job.input, tracker.Callback(false));
    tracker.Settle(job.size);
  } else {
    auto in = platform::OpenStandardInput();
    std::uint8_t header[HeaderSize];
    std::error_code error;
    if (ReadFully(*in, header, sizeof header, error) < sizeof header) {
      result.status = error ? Status::SourceUnreadable : Status::NotPacked;
      result.error = error;
    } else {
      NullWriteStream nowhere;
      result = DecompressStream(*in, nowhere, *ReadPackedSize(header), tracker.Callback(false));
    }
  }
  if (!result) {
    Failed(outcome, job, result);
  } else if (result.trailingBytes > 0) {
    outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
  } else if (cl_.verbose) {
    outcome.Note(job.label + ": OK");
  }
  return outcome;
}

Outcome Runner::List(const Job& job) {
  Outcome outcome;
  ListRow row;
  row.name = job.label;
  std::unique_ptr<ReadStream> in;
  std::error_code error;
  if (job.fromStdin) {
    in = platform::OpenStandardInput();
  } else {
    in = FileReader::Open(job.input, error);
    if (!in) {
      outcome.Error(job.label, error.message());
      return outcome;
    }
  }
  CountingReader counted(*in);
  std::uint8_t header[HeaderSize];
  if (ReadFully(counted, header, sizeof header, error) < sizeof header) {
    if (!platform::CaughtSignal()) {
      outcome.Error(job.label, error ? error.message() : Describe(Status::NotPacked));
    }
    return outcome;
  }
  row.unpacked = *ReadPackedSize(header);

  if (cl_.verbose) {
    Tracker tracker(progress_, SyncFor());
    Result result;
    if (job.fromStdin) {
      NullWriteStream nowhere;
      result = DecompressStream(counted, nowhere, static_cast<std::uint32_t>(row.unpacked),
                                tracker.Callback(false));
    } else {
      in.reset();
      result = TestFile(job.input, tracker.Callback(false));
      tracker.Settle(job.size);
    }
    if (!result) {
      Failed(outcome, job, result);
      if (platform::CaughtSignal()) return outcome;
      row.check = "damaged";
    } else if (result.trailingBytes > 0) {
      outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
      row.check = "trailing";
    } else {
      row.check = "ok";
    }
  }
  if (job.fromStdin) {
    // Only reading to the end tells a pipe's length.
    std::uint8_t sink[1 << 14];
    while (counted.Read(sink, sizeof sink, error) > 0) {
    }
    if (error) {
      if (!platform::CaughtSignal()) outcome.Error(job.label, error.message());
      return outcome;
    }
    row.packed = counted.Bytes();
  } else {
    row.packed = job.size;
  }
  std::lock_guard lock(rowsMutex_);
  rows_[job.slot] = std::move(row);
  return outcome;
}

void Runner::PrintListing() {
  if (rows_.empty()) return;
  std::vector<ListRow> rows;
  ListRow total{0, 0, "", "(total)"};
  for (const auto& [slot, row] : rows_) {
    rows.push_back(row);
    total.packed += row.packed;
    total.unpacked += row.unpacked;
  }
  if (rows.size() > 1) rows.push_back(total);

  std::vector<std::array<std::string, 5>> cells;
  cells.push_back({"packed", "unpacked", "ratio", cl_.verbose ? "test" : "", "name"});
  for (const auto& row : rows) {
    cells.push_back({std::to_string(row.packed), std::to_string(row.unpacked),
                     Ratio(row.packed, row.unpacked), row.check, row.name});
  }
  std::array<std::size_t, 5> width{};
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < width.size(); ++i) width[i] = std::max(width[i], line[i].size());
  }
  for (const auto& line : cells) {
    std::string text;
    // Numbers to the right, words to the left; the name, last, unpadded.
    for (std::size_t i = 0; i < 3; ++i) {
      text.append(width[i] - line[i].size(), ' ').append(line[i]).append("  ");
    }
    if (cl_.verbose) text.append(line[3]).append(width[3] - line[3].size(), ' ').append("  ");
    text.append(line[4]).append("\n");
    std::fputs(text.c_str(), stdout);
  }
}

}  // namespace

int Run(const CommandLine& commandLine) {
  return Runner(commandLine).Run();
}

}  // namespace vantrel::cli
