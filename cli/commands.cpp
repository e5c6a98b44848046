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
#include "seam.h"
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
  std::optional<FileIdentity> identity;  // the input as planned, checked once open
  std::optional<FileIdentity> nameIdentity;  // its name itself: a followed link's own
  std::optional<int> outputFd;           // -o named a descriptor: written to it
  bool intoDevice = false;               // -o named a device or pipe: written into it
  bool mayReplace = false;               // an output that exists may be replaced
};

// Why an input the tool opens itself could not be read.
std::string ReadFailure(const std::error_code& error) {
  if (error == std::errc::file_exists) return "file was replaced since it was chosen";
  if (error == std::errc::too_many_symbolic_link_levels) return "is a symbolic link";
  if (error == std::errc::invalid_argument) return "is not a regular file";
  return error.message();
}

struct ListRow {
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::string test;   // with -lv: how the test ended
  std::string check;  // with -lv: whether a check value was found, and matched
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
  // For a file: links at the input followed only with -f, the input only as
  // planned, and an output replaced only where that was allowed.
  static Options ForFile(Options options, const Job& job, bool force) {
    options.followSourceLink = force;
    options.sourceIdentity = job.identity;
    options.replaceDestination = job.mayReplace;
    return options;
  }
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
    return cl_.toStdout || (ReadsStdin() && !cl_.output) || OutputDescriptor() == 1;
  }
  // The descriptor -o names, if it names one.
  std::optional<int> OutputDescriptor() const {
    return cl_.output ? platform::DescriptorOf(*cl_.output) : std::nullopt;
  }
  bool RefusedTerminal();

  void Plan(const std::string& path, bool fromWalk);
  void PlanStdin();
  void PlanFile(const std::string& path, std::size_t slot, bool fromWalk);
  bool OutputAllowed(Job& job, Outcome& outcome);
  bool NamedOutput(Job& job, Outcome& outcome);
  void Dispatch(Job job);
  bool DispatchHeld();
  void Complete(std::size_t slot, Outcome outcome) {
    reporter_.Complete(slot, std::move(outcome));
    if (!queue_) reporter_.Flush();
  }

  Outcome Execute(const Job& job);
  // Outputs are flushed where a crash could lose data: over an existing file
  // (the library's default), and before --rm removes the input. With --sync
  // alone every output is, and each folder once at the end (folderSyncs_).
  SyncPolicy SyncFor() const {
    if (cl_.removeInput) return SyncPolicy::Always;
    return cl_.sync ? SyncPolicy::FilesOnly : SyncPolicy::WhereNeeded;
  }
  // Packing threads for one file: all of -T shared among the files not yet
  // done, so that the last files, or a lone one, use the threads left.
  unsigned PackThreads() const {
    return std::max(1u, threadsInAll_ / std::max(1u, unfinished_.load()));
  }
  // The options of one packing: the callback, the threads, the encoder chosen
  // and the check value.
  Options PackOptions(Tracker& tracker, bool copyMetadata) const {
    Options options = tracker.Callback(copyMetadata, PackThreads());
    options.encoder = cl_.encoder;
    options.check = cl_.check;
    return options;
  }
  Outcome Pack(const Job& job);
  Outcome Unpack(const Job& job);
  Outcome Test(const Job& job);
  Outcome List(const Job& job);

  void Failed(Outcome& outcome, const Job& job, const Result& result) const;
  std::unique_ptr<platform::Removal> HoldForRemoval(const Job& job, Outcome& outcome) const;
  void Done(Outcome& outcome, const Job& job, std::uint64_t unpacked, std::uint64_t packed,
            bool keepInput, platform::Removal* removal) const;
  std::unique_ptr<WriteStream> OutputStream(const Job& job, Outcome& outcome) const;
  std::string OutputLabel(const Job& job) const;
  // Whether a result that is no file goes to the process's standard output.
  bool WritesStandardOutput(const Job& job) const {
    return !job.output && (!job.outputFd || *job.outputFd == 1);
  }
  bool SpoolStdin(Spool& spool, ReadStream& in, std::uint64_t limit, Outcome& outcome,
                  const Job& job);
  Outcome PackStdinInPlace(const Job& job, ReadStream& in, std::uint64_t offset);
  void PrintListing();

  const CommandLine& cl_;
  Console console_;
  Reporter reporter_;
  Progress progress_;
  std::unique_ptr<WorkQueue> queue_;  // null: everything runs on this thread
  mutable FolderSyncs folderSyncs_;   // SyncPolicy::FilesOnly leaves the folders to the end
  unsigned threadsInAll_ = 1;            // -T
  std::atomic<unsigned> unfinished_{0};  // files dispatched and not yet done
  std::mutex rowsMutex_;
  std::map<std::size_t, ListRow> rows_;  // by slot: input order
  // Packing to standard output: the format holds one file, so every input
  // is planned before any is packed, and more than one is refused.
  bool holdJobs_ = false;
  std::vector<Job> held_;
};

bool Runner::RefusedTerminal() {
  if (cl_.force) return false;
  const std::optional<int> named = OutputDescriptor();
  const bool terminal = named ? platform::IsTerminalDescriptor(*named)
                              : platform::IsTerminal(platform::StdStream::Output);
  if (cl_.mode == Mode::Pack && (WritesStdout() || named) && terminal) {
    console_.Write(MessageLine(named && *named != 1 ? *cl_.output : StdoutLabel,
                               "packed data is not written to a terminal; use -f to force"));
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

  // More threads than a few per core only wait for one another (and may not
  // even start); the queue starts no more than there are files.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  threadsInAll_ = cl_.threads == 0 ? cores : std::min(cl_.threads, 4 * cores);
  unsigned threads = threadsInAll_;
  // Standard output takes one result after the other; a listing only reads headers.
  if (WritesStdout() || (cl_.mode == Mode::List && !cl_.verbose)) threads = 1;
  if (!cl_.recursive)
    threads = std::min<unsigned>(threads, static_cast<unsigned>(cl_.inputs.size()));
  if (threads > 1) queue_ = std::make_unique<WorkQueue>(threads);
  holdJobs_ = cl_.mode == Mode::Pack && WritesStdout();

  for (const auto& input : cl_.inputs) {
    if (platform::CaughtSignal()) break;
    Plan(input, false);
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
    // What an interrupted run (a SIGKILL, a crash) left is no file of the user's.
    if (IsTemporaryName(NameOf(PathOf(path).filename()))) {
      if (cl_.verbose) {
        Outcome note;
        note.Note(QuoteName(path) + ": temporary file of an interrupted run -- skipped");
        Complete(reporter_.Open(), std::move(note));
      }
      return;
    }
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
  if (job.output && !NamedOutput(job, outcome)) return Complete(job.slot, std::move(outcome));
  if (job.output && !OutputAllowed(job, outcome)) return Complete(job.slot, std::move(outcome));
  Dispatch(std::move(job));
}

void Runner::PlanFile(const std::string& path, std::size_t slot, bool fromWalk) {
  Job job;
  job.slot = slot;
  job.input = path;
  job.label = path;
  Outcome outcome;
  // What is read must be this file, as seen now: a name swapped before the
  // work begins is refused then.
  std::error_code identifyError;
  const auto planned = platform::Identify(path, cl_.force, identifyError);
  if (!planned) {
    outcome.Error(path, identifyError.message());
    return Complete(slot, std::move(outcome));
  }
  job.identity = planned->identity;
  job.size = planned->size;
  job.nameIdentity = job.identity;
  if (cl_.force) {
    // -f follows a link at the input; --rm then removes the link.
    if (const auto name = platform::Identify(path, false, identifyError))
      job.nameIdentity = name->identity;
  }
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
        const std::string why = HasSuffix(path, cl_.suffix) ? "has no name before " + cl_.suffix
                                                            : "does not end in " + cl_.suffix;
        outcome.Warning(path, why + " -- skipped; use -o to name the output", cl_.quiet);
        return Complete(slot, std::move(outcome));
      }
      break;
    case Mode::Test:
    case Mode::List:
      break;
  }
  if (cl_.output && job.output && !NamedOutput(job, outcome))
    return Complete(slot, std::move(outcome));
  // Removing one name of several would not remove the data, only this way
  // to it, which the user may not expect.
  const bool removes = cl_.removeInput && job.output && !job.intoDevice;
  if (removes && planned->links > 1 && !cl_.force) {
    const std::uint64_t others = planned->links - 1;
    outcome.Warning(path,
                    "has " + std::to_string(others) + (others == 1 ? " other link" : " other links") +
                        " -- skipped; use -f to remove it all the same",
                    cl_.quiet);
    return Complete(slot, std::move(outcome));
  }
  if (job.output && !OutputAllowed(job, outcome)) return Complete(slot, std::move(outcome));
  Dispatch(std::move(job));
}

// An output -o names that stands for a descriptor, or is a device or a pipe,
// is written into, never replaced, and this is decided before anything else
// is asked of the name (/dev/stdout is a link, which would be replaced).
bool Runner::NamedOutput(Job& job, Outcome& outcome) {
  if (const auto fd = platform::DescriptorOf(*job.output)) {
    job.outputFd = fd;
    job.output.reset();
    return true;
  }
  bool holdsData = false;
  if (platform::IsDeviceOrPipe(*job.output, holdsData)) {
    if (holdsData && !cl_.force) {
      outcome.Error(*job.output, "is a block device; use -f to write into it");
      return false;
    }
    job.intoDevice = true;
  }
  return true;
}

// An existing output is replaced only with -f or the user's yes; one that
// cannot be made is refused before the work.
bool Runner::OutputAllowed(Job& job, Outcome& outcome) {
  const std::string& output = *job.output;
  // A name that leads nowhere is no file at all, the input's neither.
  const bool exists = Exists(output);
  if (!job.fromStdin && exists && SameFile(job.input, output)) {
    outcome.Error(job.label, "input and output are the same file");
    return false;
  }
  if (job.intoDevice) return true;
  if (const std::error_code problem = platform::OutputPlaceProblem(output)) {
    outcome.Error(output, problem.message());
    return false;
  }
  job.mayReplace = cl_.force;
  if (cl_.force || !exists) return true;
  // Standard input answers the question only when it is a terminal that
  // carries no data.
  if (platform::IsTerminal(platform::StdStream::Input) && !ReadsStdin()) {
    job.mayReplace = true;
    if (console_.Ask("vantrel: " + QuoteName(output) + " already exists; overwrite (y/n)? "))
      return true;
    if (platform::CaughtSignal()) return false;  // interrupted: the exit status tells
    outcome.Warning(output, "not overwritten", cl_.quiet);
    return false;
  }
  outcome.Error(output, "already exists; use -f to overwrite");
  return false;
}

void Runner::Dispatch(Job job) {
  if (holdJobs_) return held_.push_back(std::move(job));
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
  std::vector<Job> jobs = std::move(held_);
  if (jobs.size() > 1) {
    for (const Job& job : jobs) Complete(job.slot, {});
    Outcome refusal;
    refusal.Error(StdoutLabel, "a packed file holds one input; -c packs only one (" +
                                   std::to_string(jobs.size()) + " given)");
    Complete(reporter_.Open(), std::move(refusal));
    return false;
  }
  for (Job& job : jobs) Dispatch(std::move(job));
  return true;
}

// ---- Work ------------------------------------------------------------------

Outcome Runner::Execute(const Job& job) {
  if (platform::CaughtSignal()) return {};
  if (!job.fromStdin) seam::Reached("open", job.input);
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

void Runner::Failed(Outcome& outcome, const Job& job, const Result& result) const {
  // After a signal every failure is the signal's doing; the exit status says it.
  if (platform::CaughtSignal()) return;
  std::string name = result.path;
  if (name.empty()) name = job.label;
  // Something appeared at the output's name while it was written.
  if (result.status == Status::DestUnwritable && result.error == std::errc::file_exists)
    return outcome.Error(name, "already exists; use -f to overwrite");
  outcome.Error(name, Reason(result));
}

// For --rm: the input's folder, held from before the input is read.
std::unique_ptr<platform::Removal> Runner::HoldForRemoval(const Job& job, Outcome& outcome) const {
  // Like -c, writing into a descriptor, a device or a pipe keeps the input.
  if (!cl_.removeInput || job.fromStdin || !job.nameIdentity || !job.output || job.intoDevice)
    return nullptr;
  std::error_code error;
  auto removal = platform::PrepareRemoval(job.input, *job.nameIdentity, error);
  if (!removal) outcome.Error(job.input, "cannot remove: " + error.message());
  return removal;
}

// A complete output: removes the input when asked, and reports.
void Runner::Done(Outcome& outcome, const Job& job, std::uint64_t unpacked, std::uint64_t packed,
                  bool keepInput, platform::Removal* removal) const {
  if (SyncFor() == SyncPolicy::FilesOnly && job.output && !job.intoDevice)
    folderSyncs_.Add(*job.output);
  bool removed = false;
  if (removal && !keepInput) {
    seam::Reached("remove", job.input);
    if (const std::error_code error = removal->Remove()) {
      outcome.Error(job.input, error == std::errc::file_exists
                                   ? "was replaced while it was read -- not removed"
                                   : "cannot remove: " + error.message());
    } else {
      removed = true;
    }
  }
  if (!cl_.verbose) return;
  std::string line = QuoteName(job.label) + ": " + Ratio(packed, unpacked);
  if (job.output || job.outputFd)
    line += (removed ? " -- replaced with " : " -- created ") + QuoteName(OutputLabel(job));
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

// Where a result that is no file to put in place goes: standard output, the
// descriptor -o named, or the device or pipe it named.
std::unique_ptr<WriteStream> Runner::OutputStream(const Job& job, Outcome& outcome) const {
  if (job.intoDevice) {
    std::error_code error;
    auto stream = platform::OpenForWritingInto(*job.output, error);
    if (!stream) outcome.Error(*job.output, error.message());
    return stream;
  }
  if (job.outputFd && *job.outputFd != 1) return platform::DescriptorStream(*job.outputFd);
  return StandardOutput();
}

std::string Runner::OutputLabel(const Job& job) const {
  if (job.output) return *job.output;
  return job.outputFd && *job.outputFd != 1 ? *cl_.output : StdoutLabel;
}

Outcome Runner::Pack(const Job& job) {
  Outcome outcome;
  Tracker tracker(progress_, SyncFor());
  const auto removal = HoldForRemoval(job, outcome);
  if (!outcome.text.empty()) return outcome;
  const bool toFile = job.output && !job.intoDevice;
  if (!job.fromStdin && toFile) {
    const Result result = CompressFile(job.input, *job.output,
                                       Tracker::ForFile(PackOptions(tracker, true), job, cl_.force));
    tracker.Settle(job.size);
    if (!result) {
      Failed(outcome, job, result);
    } else {
      Done(outcome, job, result.bytesRead, result.bytesWritten, false, removal.get());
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
    owned = FileReader::Open(job.input, cl_.force, job.identity, error);
    if (!owned) {
      outcome.Error(job.label, ReadFailure(error));
      return outcome;
    }
    source = owned.get();
  } else {
    stdinStream = platform::OpenStandardInput();
    const auto size = platform::StandardInputFileSize();
    if (size && !toFile) {
      progress_.AddWork(*size);
      owned = std::make_unique<SizedReader>(*stdinStream, *size);
      source = owned.get();
    } else if (const auto offset = WritesStandardOutput(job) ? platform::StandardOutputOffset()
                                                              : std::nullopt) {
      return PackStdinInPlace(job, *stdinStream, *offset);
    } else {
      if (!SpoolStdin(spool, *stdinStream, MaxUnpackedSize, outcome, job)) return outcome;
      progress_.AddWork(spool.Size());
      owned = spool.Reader();
      source = owned.get();
      if (toFile) {
        const Result result = CompressStreamToFile(
            *source, *job.output, Tracker::ForFile(PackOptions(tracker, false), job, cl_.force));
        tracker.Settle(spool.Size());
        if (!result) {
          Failed(outcome, job, result);
        } else {
          Done(outcome, job, result.bytesRead, result.bytesWritten, false, nullptr);
        }
        return outcome;
      }
    }
  }

  auto out = OutputStream(job, outcome);
  if (!out) return outcome;
  Result result = PackStream(*source, *out, PackOptions(tracker, false));
  tracker.Settle(source->Size().value_or(0));
  if (result.status == Status::DestUnwritable) result.path = OutputLabel(job);
  if (!result) {
    Failed(outcome, job, result);
  } else {
    Done(outcome, job, result.bytesRead, result.bytesWritten, true, nullptr);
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
  Result result = CompressStream(capped, *out, PackOptions(tracker, false));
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
  Done(outcome, job, result.bytesRead, result.bytesWritten + HeaderSize, true, nullptr);
  return outcome;
}

Outcome Runner::Unpack(const Job& job) {
  Outcome outcome;
  Tracker tracker(progress_, SyncFor());
  const auto removal = HoldForRemoval(job, outcome);
  if (!outcome.text.empty()) return outcome;
  auto finished = [&](const Result& result, std::uint64_t packed) {
    if (!result) return Failed(outcome, job, result);
    // Bytes after the stream are not lost data of this file, but they are
    // something the user may want to see, so the input stays.
    if (result.trailingBytes > 0)
      outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
    Done(outcome, job, result.bytesWritten, packed - std::min(packed, result.trailingBytes),
         result.trailingBytes > 0, removal.get());
  };
  const bool toFile = job.output && !job.intoDevice;

  if (!job.fromStdin && toFile) {
    const Result result =
        DecompressFile(job.input, *job.output, Tracker::ForFile(tracker.Callback(true), job, cl_.force));
    tracker.Settle(job.size);
    finished(result, job.size);
    return outcome;
  }

  std::unique_ptr<ReadStream> owned;
  ReadStream* source = nullptr;
  if (!job.fromStdin) {
    std::error_code error;
    owned = FileReader::Open(job.input, cl_.force, job.identity, error);
    if (!owned) {
      outcome.Error(job.label, ReadFailure(error));
      return outcome;
    }
    source = owned.get();
  } else {
    owned = platform::OpenStandardInput();
    source = owned.get();
    if (const auto size = source->Size()) progress_.AddWork(*size);
  }

  CountingReader counted(*source);
  if (toFile) {
    // The file level's all-or-nothing output for a stream.
    const Result result = DecompressStreamToFile(
        counted, *job.output, Tracker::ForFile(tracker.Callback(false), job, cl_.force));
    tracker.Settle(counted.Bytes());
    finished(result, counted.Bytes());
    return outcome;
  }
  auto out = OutputStream(job, outcome);
  if (!out) return outcome;
  Result result = UnpackStream(counted, *out, tracker.Callback(false));
  tracker.Settle(job.size);
  if (result.status == Status::DestUnwritable) result.path = OutputLabel(job);
  finished(result, counted.Bytes());
  return outcome;
}

Outcome Runner::Test(const Job& job) {
  Outcome outcome;
  Tracker tracker(progress_, SyncFor());
  Result result;
  if (!job.fromStdin) {
    result = TestFile(job.input, Tracker::ForFile(tracker.Callback(false), job, cl_.force));
    tracker.Settle(job.size);
  } else {
    auto in = platform::OpenStandardInput();
    NullWriteStream nowhere;
    result = UnpackStream(*in, nowhere, tracker.Callback(false));
  }
  if (!result) {
    Failed(outcome, job, result);
  } else if (result.trailingBytes > 0) {
    outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
  } else if (cl_.verbose) {
    outcome.Note(job.label +
                 (result.checked ? ": OK, check value matches" : ": OK, no check value"));
  }
  return outcome;
}

Outcome Runner::List(const Job& job) {
  Outcome outcome;
  ListRow row;
  row.name = QuoteName(job.label);
  std::unique_ptr<ReadStream> in;
  std::error_code error;
  if (job.fromStdin) {
    in = platform::OpenStandardInput();
  } else {
    in = FileReader::Open(job.input, cl_.force, job.identity, error);
    if (!in) {
      outcome.Error(job.label, ReadFailure(error));
      return outcome;
    }
  }
  CountingReader counted(*in);
  std::uint32_t unpacked = 0;
  if (const Result header = ReadHeader(counted, unpacked); !header) {
    Failed(outcome, job, header);
    return outcome;
  }
  row.unpacked = unpacked;

  if (cl_.verbose) {
    Tracker tracker(progress_, SyncFor());
    Result result;
    if (job.fromStdin) {
      NullWriteStream nowhere;
      result = DecompressStream(counted, nowhere, static_cast<std::uint32_t>(row.unpacked),
                                tracker.Callback(false));
    } else {
      in.reset();
      result = TestFile(job.input, Tracker::ForFile(tracker.Callback(false), job, cl_.force));
      tracker.Settle(job.size);
    }
    if (!result) {
      Failed(outcome, job, result);
      if (platform::CaughtSignal()) return outcome;
      row.test = "damaged";
    } else if (result.trailingBytes > 0) {
      outcome.Warning(job.label, TrailingReason(result.trailingBytes), cl_.quiet);
      row.test = "trailing";
    } else {
      row.test = "ok";
    }
    row.check = result.checked ? "yes" : result.status == Status::CheckMismatch ? "bad" : "no";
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
    if (!HeaderFits(unpacked, row.packed)) {
      outcome.Error(job.label, Describe(Status::NotPacked));
      return outcome;
    }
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
  ListRow total{0, 0, "", "", "(total)"};
  for (const auto& [slot, row] : rows_) {
    rows.push_back(row);
    total.packed += row.packed;
    total.unpacked += row.unpacked;
  }
  if (rows.size() > 1) rows.push_back(total);

  std::vector<std::array<std::string, 6>> cells;
  cells.push_back({"packed", "unpacked", "ratio", cl_.verbose ? "test" : "",
                   cl_.verbose ? "check" : "", "name"});
  for (const auto& row : rows) {
    cells.push_back({std::to_string(row.packed), std::to_string(row.unpacked),
                     Ratio(row.packed, row.unpacked), row.test, row.check, row.name});
  }
  std::array<std::size_t, 6> width{};
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < width.size(); ++i) width[i] = std::max(width[i], line[i].size());
  }
  for (const auto& line : cells) {
    std::string text;
    // Numbers to the right, words to the left; the name, last, unpadded.
    for (std::size_t i = 0; i < 3; ++i) {
      text.append(width[i] - line[i].size(), ' ').append(line[i]).append("  ");
    }
    if (cl_.verbose) {
      for (std::size_t i = 3; i < 5; ++i)
        text.append(line[i]).append(width[i] - line[i].size(), ' ').append("  ");
    }
    text.append(line[5]).append("\n");
    std::fputs(text.c_str(), stdout);
  }
}

}  // namespace

int Run(const CommandLine& commandLine) {
  return Runner(commandLine).Run();
}

}  // namespace vantrel::cli
