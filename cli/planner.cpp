#include "planner.h"

#include <filesystem>
#include <string>
#include <utility>

#include "names.h"

namespace vantrel::cli {

bool Planner::RefusedTerminal() {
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

namespace {

// A path's folder and its last name; no name when the path ends in a
// separator, ".", or "..": then it names a folder as a whole.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::filesystem::path whole = PathOf(path);
  const std::filesystem::path name = whole.filename();
  if (name.empty() || name == "." || name == "..") return {path, {}};
  const std::filesystem::path folder = whole.parent_path();
  return {folder.empty() ? std::string(".") : NameOf(folder), NameOf(name)};
}

// Why a name cannot be planned, in the same words on every system for one
// that leads nowhere.
std::string Why(const std::error_code& error) {
  if (platform::IsNotFound(error))
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
  return error.message();
}

}  // namespace

std::shared_ptr<const Folder> Planner::FolderOf(const std::string& folderPath,
                                                std::error_code& error) {
  error.clear();
  if (lastFolder_ && folderPath == lastFolderPath_) return lastFolder_;
  Folder folder = Folder::Open(folderPath, error);
  if (error) return nullptr;
  lastFolderPath_ = folderPath;
  lastFolder_ = std::make_shared<const Folder>(std::move(folder));
  return lastFolder_;
}

void Planner::Plan(const std::string& path) {
  if (path == StandardInputName) return PlanStdin();
  const std::size_t slot = reporter_.Open();
  Outcome outcome;
  std::error_code error;
  const auto [folderPath, name] = SplitPath(path);
  if (name.empty()) {
    // The path names a folder as a whole ("dir/", "."), followed as given.
    Folder folder = Folder::Open(path, error);
    if (error) {
      outcome.Error(path, Why(error));
      return Complete(slot, std::move(outcome));
    }
    if (!cl_.recursive) {
      outcome.Warning(path, "is a directory -- skipped; use -r to enter it", cl_.quiet);
      return Complete(slot, std::move(outcome));
    }
    Complete(slot, {});
    return PlanTree(std::make_shared<const Folder>(std::move(folder)), path);
  }
  const std::shared_ptr<const Folder> folder = FolderOf(folderPath, error);
  FileStatus status;
  if (!error) error = folder->Stat(name, false, status);
  if (error) {
    outcome.Error(path, Why(error));
    return Complete(slot, std::move(outcome));
  }
  FileStatus file = status;
  if (status.kind == FileKind::SymbolicLink) {
    if (!cl_.force) {
      outcome.Warning(path, "is a symbolic link -- skipped; use -f to follow it", cl_.quiet);
      return Complete(slot, std::move(outcome));
    }
    if (const std::error_code lost = folder->Stat(name, true, file)) {
      outcome.Error(path, Why(lost));
      return Complete(slot, std::move(outcome));
    }
  }
  switch (file.kind) {
    case FileKind::Folder: {
      if (!cl_.recursive) {
        outcome.Warning(path, "is a directory -- skipped; use -r to enter it", cl_.quiet);
        return Complete(slot, std::move(outcome));
      }
      // The root is entered from its folder, not through a link; a link
      // the user named with -f is followed, as asked.
      Folder root = status.kind == FileKind::SymbolicLink ? Folder::Open(path, error)
                                                          : folder->OpenFolder(name, error);
      if (error) {
        outcome.Error(path, Why(error));
        return Complete(slot, std::move(outcome));
      }
      Complete(slot, {});
      return PlanTree(std::make_shared<const Folder>(std::move(root)), path);
    }
    case FileKind::Regular:
      return PlanFile(path, slot, false, folder, name, file, status.identity);
    default:
      break;
  }
  outcome.Warning(path, "is not a regular file -- skipped", cl_.quiet);
  Complete(slot, std::move(outcome));
}

void Planner::PlanTree(std::shared_ptr<const Folder> root, const std::string& path) {
  WalkTree(std::move(root), path, cl_.force, [this](WalkEntry&& entry) {
    if (platform::CaughtSignal()) return false;
    PlanWalked(std::move(entry));
    reporter_.Flush();
    return true;
  });
}

void Planner::PlanWalked(WalkEntry&& entry) {
  const std::string& path = entry.path;
  if (entry.error) {
    Outcome failure;
    failure.Error(path, Why(entry.error));
    return Complete(reporter_.Open(), std::move(failure));
  }
  // What an interrupted run (a SIGKILL, a crash) left is no file of the user's.
  if (IsTemporaryName(entry.name)) {
    if (cl_.verbose) {
      Outcome note;
      note.Note(QuoteName(path) + ": temporary file of an interrupted run -- skipped");
      Complete(reporter_.Open(), std::move(note));
    }
    return;
  }
  // In a folder only the files the mode is about count; the others are
  // passed over without a word.
  const bool packed = HasSuffix(entry.name, cl_.suffix, cl_.mode != Mode::Pack);
  if (cl_.mode == Mode::Pack ? packed : !packed) return;
  const std::size_t slot = reporter_.Open();
  Outcome outcome;
  switch (entry.status.kind) {
    case FileKind::Regular:
      return PlanFile(path, slot, true, std::move(entry.folder), entry.name, entry.status,
                      entry.status.identity);
    case FileKind::SymbolicLink:
      if (!cl_.force) {
        outcome.Warning(path, "is a symbolic link -- skipped; use -f to follow it", cl_.quiet);
      } else if (!entry.target) {
        outcome.Error(path, Why(entry.targetError));
      } else if (entry.target->kind == FileKind::Folder) {
        // Entering linked folders could go round in circles.
        outcome.Warning(path, "is a symbolic link to a directory -- skipped", cl_.quiet);
      } else if (entry.target->kind == FileKind::Regular) {
        return PlanFile(path, slot, true, std::move(entry.folder), entry.name, *entry.target,
                        entry.status.identity);
      } else {
        outcome.Warning(path, "is not a regular file -- skipped", cl_.quiet);
      }
      return Complete(slot, std::move(outcome));
    case FileKind::Unknown:
      // Gone since the folder was listed.
      outcome.Error(path, Why(entry.targetError));
      return Complete(slot, std::move(outcome));
    default:
      outcome.Warning(path, "is not a regular file -- skipped", cl_.quiet);
      return Complete(slot, std::move(outcome));
  }
}

void Planner::PlanStdin() {
  Job job;
  job.slot = reporter_.Open();
  job.fromStdin = true;
  job.label = StdinLabel;
  // A redirected file, checked against the output like a named input.
  job.identity = platform::StandardInputIdentity();
  if (cl_.mode == Mode::Pack || cl_.mode == Mode::Unpack) job.output = cl_.output;
  Outcome outcome;
  if (job.output && !NamedOutput(job, outcome)) return Complete(job.slot, std::move(outcome));
  if (job.output && !OutputAllowed(job, outcome)) return Complete(job.slot, std::move(outcome));
  receiver_.Dispatch(std::move(job));
}

void Planner::PlanFile(const std::string& path, std::size_t slot, bool fromWalk,
                       std::shared_ptr<const Folder> folder, const std::string& name,
                       const FileStatus& file, const FileIdentity& nameIdentity) {
  Job job;
  job.slot = slot;
  job.label = path;
  job.inputFolder = std::move(folder);
  job.inputName = name;
  // What is read must be this file, as seen now: a name swapped before the
  // work begins is refused then.
  job.identity = file.identity;
  job.size = file.size;
  // -f follows a link at the input; --rm then removes the link.
  job.nameIdentity = nameIdentity;
  Outcome outcome;
  switch (cl_.mode) {
    case Mode::Pack:
      if (!fromWalk && HasSuffix(path, cl_.suffix) && !cl_.force) {
        outcome.Warning(path, "already has the suffix " + cl_.suffix + " -- skipped", cl_.quiet);
        return Complete(slot, std::move(outcome));
      }
      if (cl_.toStdout || cl_.output) break;
      job.output = PackedName(path, cl_.suffix);
      job.outputName = PackedName(name, cl_.suffix);
      break;
    case Mode::Unpack: {
      if (cl_.toStdout || cl_.output) break;
      const std::optional<std::string> unpacked = UnpackedName(name, cl_.suffix);
      if (!unpacked) {
        const std::string why = HasSuffix(path, cl_.suffix, true)
                                    ? "has no name before " + cl_.suffix
                                    : "does not end in " + cl_.suffix;
        outcome.Warning(path, why + " -- skipped; use -o to name the output", cl_.quiet);
        return Complete(slot, std::move(outcome));
      }
      job.output = path.substr(0, path.size() - cl_.suffix.size());
      job.outputName = *unpacked;
      break;
    }
    case Mode::Test:
    case Mode::List:
      break;
  }
  // Beside the input, in the folder it was found in.
  if (job.output) job.outputFolder = job.inputFolder;
  if (cl_.output && !cl_.toStdout && (cl_.mode == Mode::Pack || cl_.mode == Mode::Unpack)) {
    job.output = cl_.output;
    if (!NamedOutput(job, outcome)) return Complete(slot, std::move(outcome));
  }
  // Removing one name of several would not remove the data, only this way
  // to it, which the user may not expect.
  const bool removes = cl_.removeInput && job.output && !job.intoDevice;
  if (removes && file.links > 1 && !cl_.force) {
    const std::uint64_t others = file.links - 1;
    outcome.Warning(path,
                    "has " + std::to_string(others) +
                        (others == 1 ? " other link" : " other links") +
                        " -- skipped; use -f to remove it all the same",
                    cl_.quiet);
    return Complete(slot, std::move(outcome));
  }
  if (job.output && !OutputAllowed(job, outcome)) return Complete(slot, std::move(outcome));
  receiver_.Dispatch(std::move(job));
}

// An output -o names that stands for a descriptor, or is a device or a pipe,
// is written into, never replaced, and this is decided before anything else
// is asked of the name (/dev/stdout is a link, which would be replaced).
bool Planner::NamedOutput(Job& job, Outcome& outcome) {
  if (const auto fd = platform::DescriptorOf(*job.output)) {
    job.outputFd = fd;
    job.output.reset();
    return true;
  }
  // Its folder is opened once, as the path the user gave leads, and the
  // name is looked at in it alone, a device or a pipe too.
  const auto [folderPath, name] = SplitPath(*job.output);
  std::error_code error;
  if (name.empty()) error = std::make_error_code(std::errc::is_a_directory);
  if (!error) job.outputFolder = FolderOf(folderPath, error);
  if (error) {
    outcome.Error(*job.output, Why(error));
    return false;
  }
  job.outputName = name;
  bool holdsData = false;
  if (platform::IsDeviceOrPipe(*job.outputFolder, name, holdsData)) {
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
bool Planner::OutputAllowed(Job& job, Outcome& outcome) {
  const std::string& output = *job.output;
  if (job.intoDevice) return true;
  const Folder& folder = *job.outputFolder;
  FileStatus existing;
  const bool exists = !folder.Stat(job.outputName, false, existing);
  // A name that leads nowhere is no file at all, the input's neither.
  if (exists && job.identity && !folder.Stat(job.outputName, true, existing) &&
      existing.identity == *job.identity) {
    outcome.Error(job.label, "input and output are the same file");
    return false;
  }
  if (const std::error_code problem = platform::OutputPlaceProblem(folder, job.outputName)) {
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

}  // namespace vantrel::cli
