// A job's two ends: where it reads from and where its result goes. Before
// the job is coded its ends are opened once, here and nowhere else, so that
// each mode is one call of the library over them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "counting_reader.h"
#include "job.h"
#include "options.h"
#include "progress.h"
#include "report.h"
#include "spool.h"
#include "vantrel/files.h"

namespace vantrel::cli {

// For --rm: the input's name in its folder, removed once the output is in
// place, and only while it is still the file that was read.
struct Removal {
  std::shared_ptr<const Folder> folder;
  std::string name;
  FileIdentity identity;
  std::error_code Remove() const { return folder->Remove(name, identity); }
};

// Where a job reads from, once open: a planned file, standard input, or a
// copy of standard input set aside (a spool). A file that goes into a file
// or nowhere stays a name: the library's file calls open and check it
// themselves, and copy its metadata.
class Source {
 public:
  // Standard input to pack onto a standard output that can be written at
  // any place, at this offset: header last, no spool.
  std::optional<std::uint64_t> packInPlaceAt;

  // Standard input and a spool are always streams; a file is one only when
  // opened here.
  bool ByName() const { return !counted_; }
  // The bytes; only when not ByName(). Every byte read is counted.
  CountingReader& Stream() { return *counted_; }
  // What the run's progress counts for this source once it is done: the
  // planned size of a file read by name, else what the stream said it
  // held when opened, or more if it delivered more.
  std::uint64_t Work(const Job& job) const {
    return ByName() ? job.size : std::max(sizeWhenOpened_, counted_->Bytes());
  }
  // The packed bytes an unpacking read: a file's planned size, or what the
  // stream delivered.
  std::uint64_t BytesRead(const Job& job) const { return ByName() ? job.size : counted_->Bytes(); }
  // Closes a file opened as a stream: the library's file calls may then
  // take it by name.
  void Close() {
    counted_.reset();
    owned_.reset();
  }

 private:
  friend class JobEnds;
  void Take(std::unique_ptr<ReadStream> stream) {
    sizeWhenOpened_ = stream->Size().value_or(0);
    owned_ = std::move(stream);
    counted_ = std::make_unique<CountingReader>(*owned_);
  }
  std::unique_ptr<ReadStream> stdin_;  // under a SizedReader
  Spool spool_;
  std::unique_ptr<ReadStream> owned_;
  std::unique_ptr<CountingReader> counted_;
  std::uint64_t sizeWhenOpened_ = 0;
};

// Where a job's result goes.
struct Sink {
  enum class Kind {
    File,     // a file the library's file calls write and put in place
    Stream,   // standard output, a descriptor -o named, a device or pipe
    Nowhere,  // testing and listing
  };

  Kind kind = Kind::Nowhere;
  std::string label;                    // its name in messages
  bool standardOutput = false;          // a Stream that is the process's standard output
  std::unique_ptr<WriteStream> stream;  // Stream, once open
};

// Opens a job's two ends, and holds them once open, with for --rm what
// removes the input: a file through the library's file layer, standard
// input as it is, of a known length, or copied aside, and a sink that is a
// file, standard output, a descriptor or a device.
class JobEnds {
 public:
  // What standard input holds is added to `progress` as it becomes known.
  JobEnds(const CommandLine& cl, Progress& progress) : cl_(cl), progress_(progress) {}

  // Opens both ends of `job`, the source as a stream unless the library's
  // file calls can take it by name (`asStream` false); false, with the
  // reason in `outcome`, when one cannot be opened.
  bool Open(const Job& job, bool asStream, Outcome& outcome);

  Source source;
  Sink sink;
  std::optional<Removal> removal;

 private:
  Sink SinkFor(const Job& job) const;
  bool OpenSource(const Job& job, bool asStream, Outcome& outcome);
  bool OpenSink(const Job& job, Outcome& outcome);
  bool SpoolStdin(ReadStream& in, Outcome& outcome, const Job& job);

  const CommandLine& cl_;
  Progress& progress_;
};

}  // namespace vantrel::cli
