// Planning: each input becomes a job, with its output decided and checked
// before any work begins: links, folders, suffixes, names that exist, outputs
// that are descriptors or devices, and terminals that must not carry packed data.
#include <string>

#include "file_ops.h"
#include "runner.h"

namespace vantrel::cli {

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

void Runner::Plan(const std::string& path, bool fromWalk, const WalkEntry* walked) {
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
  // A file the walk saw needs no other look at its name.
  if (walked && walked->file) return PlanFile(path, slot, fromWalk, walked);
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
          Plan(entry.path, true, &entry);
        }
        reporter_.Flush();
      }
      return;
    case FileKind::Regular:
      return PlanFile(path, slot, fromWalk, walked);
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

void Runner::PlanFile(const std::string& path, std::size_t slot, bool fromWalk,
                      const WalkEntry* walked) {
  Job job;
  job.slot = slot;
  job.input = path;
  job.label = path;
  if (walked) job.folder = walked->folder;
  Outcome outcome;
  // What is read must be this file, as seen now (or by the walk, in its
  // folder): a name swapped before the work begins is refused then.
  std::error_code identifyError;
  const auto planned =
      walked && walked->file ? walked->file : platform::Identify(path, cl_.force, identifyError);
  if (!planned) {
    outcome.Error(path, identifyError.message());
    return Complete(slot, std::move(outcome));
  }
  job.identity = planned->identity;
  job.size = planned->size;
  job.nameIdentity = job.identity;
  if (cl_.force && !(walked && walked->file)) {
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
                    "has " + std::to_string(others) +
                        (others == 1 ? " other link" : " other links") +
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

}  // namespace vantrel::cli
