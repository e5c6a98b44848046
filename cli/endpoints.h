// A job and its two ends. Planning makes the job: one input and where its
// result goes. Before the job is coded its ends are opened once, here and
// nowhere else, so that each mode is one call of the library over them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "file_ops.h"
#include "platform.h"
#include "vantrel/files.h"

namespace vantrel::cli {

inline constexpr const char* StdinLabel = "(stdin)";
inline constexpr const char* StdoutLabel = "(stdout)";

// One input and where its result goes, as planned. A file is a name in a
// folder that planning opened (the walk's, or the one a path named), and
// everything the job does with it, and with its output, goes through that
// folder: nothing renamed or swapped on the path to it since can send the
// work elsewhere.
struct Job {
  std::size_t slot = 0;
  bool fromStdin = false;
  std::string label;                           // its name in messages: the path
  std::shared_ptr<const Folder> inputFolder;   // unused for standard input
  std::string inputName;                       // in inputFolder
  std::optional<std::string> output;           // a file (its path); else standard
                                               // output (or none: -t, -l)
  std::shared_ptr<const Folder> outputFolder;  // a file's folder
  std::string outputName;                      // in outputFolder
  std::uint64_t size = 0;                      // the input's length when known
  std::optional<FileIdentity> identity;        // the input as planned, checked once open
  std::optional<FileIdentity> nameIdentity;    // its name itself: a followed link's own
  std::optional<int> outputFd;                 // -o named a descriptor: written to it
  bool intoDevice = false;                     // -o named a device or pipe: written into it
  bool mayReplace = false;                     // an output that exists may be replaced

  FileAt Input() const { return FileAt(*inputFolder, inputName, label); }
  FileAt Output() const { return FileAt(*outputFolder, outputName, *output); }
};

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
  friend class Runner;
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

// A job's two ends once open, and for --rm what removes the input.
struct Endpoints {
  Source source;
  Sink sink;
  std::optional<Removal> removal;
};

}  // namespace vantrel::cli
