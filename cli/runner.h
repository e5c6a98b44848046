// The run of a parsed command line, in three parts over one Runner:
// planning (plan.cpp) turns each input into a job, deciding its output and
// asking or refusing where one exists; the work (run.cpp) opens each job's
// two ends once (endpoints.cpp) and codes between them with one library
// call, on this thread or on a queue's; listing (list.cpp) reads headers and
// prints its table once every input is done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "endpoints.h"
#include "options.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
#include "vantrel/files.h"
#include "walk.h"
#include "work_queue.h"

namespace vantrel::cli {

// What the tool sets for a job's library call, whichever call it is: all a
// packing takes, and the part an unpacking or a test takes.
struct CallOptions : PackFileOptions {
  UnpackFileOptions Unpacking() const {
    UnpackFileOptions options;
    options.progress = progress;
    static_cast<SourceOptions&>(options) = *this;
    static_cast<DestOptions&>(options) = *this;
    options.copyMetadata = copyMetadata;
    return options;
  }
  TestFileOptions Testing() const {
    TestFileOptions options;
    options.progress = progress;
    static_cast<SourceOptions&>(options) = *this;
    return options;
  }
};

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

// Feeds the library's progress reports of one operation into the run's
// progress, and turns a caught signal into a cancel.
class Tracker {
 public:
  Tracker(Progress& progress, SyncPolicy sync) : progress_(progress), sync_(sync) {}
  // For a file: links at the input followed only with -f, the input only as
  // planned, and an output replaced only where that was allowed. The stream
  // calls ignore these.
  static CallOptions ForFile(CallOptions options, const Job& job, bool force) {
    options.followSourceLink = force;
    options.sourceIdentity = job.identity;
    options.replaceDestination = job.mayReplace;
    return options;
  }
  CallOptions Callback(bool copyMetadata, unsigned threads = 1) {
    CallOptions options;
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

struct ListRow {
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::string test;   // with -lv: how the test ended
  std::string check;  // with -lv: whether a check value was found, and matched
  std::string name;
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

  // ---- Planning (plan.cpp) ----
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
  // An input named on the command line; the files of a folder's tree.
  void Plan(const std::string& path);
  void PlanTree(std::shared_ptr<const Folder> root, const std::string& path);
  void PlanWalked(WalkEntry&& entry);
  void PlanStdin();
  // A regular file `name` in `folder`, named `path`: `file` is what is
  // read (a link's target with -f), `nameIdentity` the name's own file.
  void PlanFile(const std::string& path, std::size_t slot, bool fromWalk,
                std::shared_ptr<const Folder> folder, const std::string& name,
                const FileStatus& file, const FileIdentity& nameIdentity);
  bool OutputAllowed(Job& job, Outcome& outcome);
  bool NamedOutput(Job& job, Outcome& outcome);
  // The folder a path's last name is in, held open; the same one for the
  // inputs of one folder named one after the other.
  std::shared_ptr<const Folder> FolderOf(const std::string& folderPath, std::error_code& error);

  // ---- Running (run.cpp) ----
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
  CallOptions PackingOptions(Tracker& tracker, bool copyMetadata) const {
    CallOptions options = tracker.Callback(copyMetadata, PackThreads());
    options.encoder = cl_.encoder;
    options.check = cl_.check;
    return options;
  }
  // Codes a job between its ends with one call of the library, chosen by
  // what the ends are, and settles its progress.
  Result Code(const Calls& calls, const Job& job, Endpoints& ends);
  Outcome Pack(const Job& job);
  Outcome PackInPlace(const Job& job, Endpoints& ends);
  Outcome Unpack(const Job& job);
  // `inputBytes`: what the input held, as far as known; a whole header that
  // its bytes cannot satisfy may be a file cut short rather than no packed file.
  void Failed(Outcome& outcome, const Job& job, const Result& result,
              std::uint64_t inputBytes = 0) const;
  void Done(Outcome& outcome, const Job& job, const Sink& sink, std::uint64_t unpacked,
            std::uint64_t packed, bool keepInput, const std::optional<Removal>& removal) const;

  // ---- Endpoints (endpoints.cpp) ----
  // Opens both ends of a job, the source as a stream unless the library's
  // file calls can take it by name (`asStream` false); false, with the
  // reason in `outcome`, when one cannot be opened.
  bool Open(const Job& job, bool asStream, Endpoints& ends, Outcome& outcome);
  Sink SinkFor(const Job& job) const;
  bool OpenSource(const Job& job, const Sink& sink, bool asStream, Source& source,
                  Outcome& outcome);
  bool OpenSink(const Job& job, Sink& sink, Outcome& outcome) const;
  bool SpoolStdin(Spool& spool, ReadStream& in, Outcome& outcome, const Job& job);

  // ---- Listing (list.cpp) ----
  Outcome List(const Job& job);
  void PrintListing();

  const CommandLine& cl_;
  Console console_;
  Reporter reporter_;
  Progress progress_;
  std::unique_ptr<WorkQueue> queue_;     // null: everything runs on this thread
  mutable FolderSyncs folderSyncs_;      // SyncPolicy::FilesOnly leaves the folders to the end
  unsigned threadsInAll_ = 1;            // -T
  std::atomic<unsigned> unfinished_{0};  // files dispatched and not yet done
  // Set once the reader of the output went away while SIGPIPE is ignored:
  // the error is reported once and the rest of the work, with nowhere to
  // go, is dropped, as a SIGPIPE would have dropped it.
  mutable std::atomic<bool> readerGone_{false};
  std::mutex rowsMutex_;
  std::map<std::size_t, ListRow> rows_;  // by slot: input order
  // Packing to standard output: the format holds one file, so every input
  // is planned before any is packed, and more than one is refused.
  bool holdJobs_ = false;
  std::optional<Job> held_;             // the first
  std::vector<std::size_t> heldSlots_;  // every one's
  // FolderOf's last folder, and the path it was opened by.
  std::string lastFolderPath_;
  std::shared_ptr<const Folder> lastFolder_;
};

}  // namespace vantrel::cli
