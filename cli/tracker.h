// The options of one library call: its progress reports fed into the run's
// progress, a caught signal turned into a cancel, and how its output is
// flushed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "job.h"
#include "options.h"
#include "platform.h"
#include "progress.h"
#include "vantrel/files.h"

namespace vantrel::cli {

// Outputs are flushed where a crash could lose data: over an existing file
// (the library's default), and before --rm removes the input. With --sync
// alone every output is, and each folder once at the end (FolderSyncs).
inline SyncPolicy SyncFor(const CommandLine& cl) {
  if (cl.removeInput) return SyncPolicy::Always;
  return cl.sync ? SyncPolicy::FilesOnly : SyncPolicy::WhereNeeded;
}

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

}  // namespace vantrel::cli
