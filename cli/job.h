// A job: one input and where its result goes, as planning decided them. The
// planner makes jobs; their ends are opened (job_ends.h) and coded between
// by the runner, or listed by the lister.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vantrel/files.h"

namespace vantrel::cli {

// A file is a name in a folder that planning opened (the walk's, or the one
// a path named), and everything the job does with it, and with its output,
// goes through that folder: nothing renamed or swapped on the path to it
// since can send the work elsewhere.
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

}  // namespace vantrel::cli
