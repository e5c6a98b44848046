// Planning: each input named on the command line becomes a job, with its
// output decided and checked before any work begins: links, folders,
// suffixes, names that exist, outputs that are descriptors or devices, and
// terminals that must not carry packed data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "job.h"
#include "options.h"
#include "platform.h"
#include "report.h"
#include "vantrel/files.h"
#include "walk.h"

namespace vantrel::cli {

class Planner {
 public:
  // What planning hands on: each job, to be worked on, and the outcome of
  // each input that planning settled itself (skipped, refused, or a folder
  // whose files became inputs of their own).
  class Receiver {
   public:
    virtual void Dispatch(Job job) = 0;
    virtual void Complete(std::size_t slot, Outcome outcome) = 0;

   protected:
    ~Receiver() = default;
  };

  // Questions go to `console`; each input gets its place in `reporter`.
  Planner(const CommandLine& cl, Console& console, Reporter& reporter, Receiver& receiver)
      : cl_(cl), console_(console), reporter_(reporter), receiver_(receiver) {}

  // Whether standard input is among the inputs, and whether results go to
  // standard output (-c, -o naming it, or standard input without -o).
  bool ReadsStdin() const {
    return std::find(cl_.inputs.begin(), cl_.inputs.end(), StandardInputName) != cl_.inputs.end();
  }
  bool WritesStdout() const {
    if (cl_.mode != Mode::Pack && cl_.mode != Mode::Unpack) return false;
    return cl_.toStdout || (ReadsStdin() && !cl_.output) || OutputDescriptor() == 1;
  }
  // Whether a result may go to a file by name, which a signal must not leave
  // half made: not with -c, -t or -l, nor for standard input alone.
  bool WritesNamedFiles() const {
    if (cl_.mode != Mode::Pack && cl_.mode != Mode::Unpack) return false;
    if (cl_.toStdout) return false;
    if (cl_.output) return !OutputDescriptor();
    return std::any_of(cl_.inputs.begin(), cl_.inputs.end(),
                       [](const std::string& input) { return input != StandardInputName; });
  }
  // Packed data to or from a terminal, refused (unless -f) before any input
  // is planned; true after saying so.
  bool RefusedTerminal();
  // An input named on the command line, and for a folder its tree.
  void Plan(const std::string& path);

 private:
  void Complete(std::size_t slot, Outcome outcome) { receiver_.Complete(slot, std::move(outcome)); }
  // The descriptor -o names, if it names one.
  std::optional<int> OutputDescriptor() const {
    return cl_.output ? platform::DescriptorOf(*cl_.output) : std::nullopt;
  }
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

  const CommandLine& cl_;
  Console& console_;
  Reporter& reporter_;
  Receiver& receiver_;
  // FolderOf's last folder, and the path it was opened by.
  std::string lastFolderPath_;
  std::shared_ptr<const Folder> lastFolder_;
};

}  // namespace vantrel::cli
