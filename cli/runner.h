// The run of a parsed command line: the planner (planner.h) turns each input
// into a job and hands it to the Runner, which works it on this thread or on
// a queue's: it opens the job's two ends (job_ends.h) and codes between them
// with one library call, or has the lister (lister.h) read its header, and
// reports. The lister prints its table once every input is done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "folder_syncs.h"
#include "job.h"
#include "job_ends.h"
#include "lister.h"
#include "options.h"
#include "planner.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
#include "tracker.h"
#include "vantrel/files.h"
#include "work_queue.h"

namespace vantrel::cli {

// The library's calls for one direction: file to file by name, where the
// library opens, checks and places both; a stream into a file, with the
// file calls' care for the output; and stream to stream.
struct Calls {
  bool packs;
  Result (*fileToFile)(const FileAt&, const FileAt&, const CallOptions&);
  Result (*streamToFile)(ReadStream&, const FileAt&, const CallOptions&);
  Result (*streamToStream)(ReadStream&, WriteStream&, const CallOptions&);
};
inline constexpr Calls PackCalls{true,
                                 [](const FileAt& from, const FileAt& to, const CallOptions& o) {
                                   return PackFile(from, to, o);
                                 },
                                 [](ReadStream& from, const FileAt& to, const CallOptions& o) {
                                   return PackToFile(from, to, o);
                                 },
                                 [](ReadStream& from, WriteStream& to, const CallOptions& o) {
                                   return PackStream(from, to, o);
                                 }};
inline constexpr Calls UnpackCalls{false,
                                   [](const FileAt& from, const FileAt& to, const CallOptions& o) {
                                     return UnpackFile(from, to, o.Unpacking());
                                   },
                                   [](ReadStream& from, const FileAt& to, const CallOptions& o) {
                                     return UnpackToFile(from, to, o.Unpacking());
                                   },
                                   [](ReadStream& from, WriteStream& to, const CallOptions& o) {
                                     return UnpackStream(from, to, o.Unpacking());
                                   }};

class Runner final : private Planner::Receiver {
 public:
  explicit Runner(const CommandLine& cl)
      : cl_(cl),
        reporter_(console_),
        progress_(console_, ProgressEnabled(cl), cl.progress == ProgressMode::On),
        planner_(cl, console_, reporter_, *this),
        lister_(cl, progress_,
                [this](const Job& job, JobEnds& ends) { return Code(UnpackCalls, job, ends); }) {}

  // Returns the exit status.
  int Run();

 private:
  static bool ProgressEnabled(const CommandLine& cl) {
    if (cl.progress == ProgressMode::Auto) {
      return !cl.quiet && platform::IsTerminal(platform::StdStream::Error);
    }
    return cl.progress == ProgressMode::On;
  }

  // ---- Dispatching planned jobs ----
  void Dispatch(Job job) override;
  bool DispatchHeld();
  void Complete(std::size_t slot, Outcome outcome) override {
    reporter_.Complete(slot, std::move(outcome));
    if (!queue_) reporter_.Flush();
  }

  // ---- Working one job ----
  Outcome Execute(const Job& job);
  // Packing threads for one file: all of -T shared among the files not yet
  // done, so that the last files, or a lone one, use the threads left.
  unsigned PackThreads() const {
    return std::max(1u, threadsInAll_ / std::max(1u, unfinished_.load()));
  }
  // The options of one packing: the callback, the threads, the encoder chosen
  // and the check value.
  CallOptions PackingOptions(Tracker& tracker, bool copyMetadata) const {
    CallOptions options = tracker.Callback(copyMetadata, PackThreads());
    options.encoder = cl_.encoder;
    options.check = cl_.check;
    return options;
  }
  // Codes a job between its ends with one call of the library, chosen by
  // what the ends are, and settles its progress.
  Result Code(const Calls& calls, const Job& job, JobEnds& ends);
  Outcome Pack(const Job& job);
  Outcome PackInPlace(const Job& job, JobEnds& ends);
  Outcome Unpack(const Job& job);
  // `inputBytes` as Outcome::Failed takes it.
  void Failed(Outcome& outcome, const Job& job, const Result& result,
              std::uint64_t inputBytes = 0) const;
  void Done(Outcome& outcome, const Job& job, const Sink& sink, std::uint64_t unpacked,
            std::uint64_t packed, bool keepInput, const std::optional<Removal>& removal) const;

  const CommandLine& cl_;
  Console console_;
  Reporter reporter_;
  Progress progress_;
  Planner planner_;
  Lister lister_;
  std::unique_ptr<WorkQueue> queue_;     // null: everything runs on this thread
  mutable FolderSyncs folderSyncs_;      // SyncPolicy::FilesOnly leaves the folders to the end
  unsigned threadsInAll_ = 1;            // -T
  std::atomic<unsigned> unfinished_{0};  // files dispatched and not yet done
  // Set once the reader of the output went away while SIGPIPE is ignored:
  // the error is reported once and the rest of the work, with nowhere to
  // go, is dropped, as a SIGPIPE would have dropped it.
  mutable std::atomic<bool> readerGone_{false};
  // Packing to standard output: the format holds one file, so every input
  // is planned before any is packed, and more than one is refused.
  bool holdJobs_ = false;
  std::optional<Job> held_;             // the first
  std::vector<std::size_t> heldSlots_;  // every one's
};

}  // namespace vantrel::cli
