// The command line of `vantrel`: what the user asked for, once parsed.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/files.h"

namespace vantrel::cli {

enum class Mode { Pack, Unpack, Test, List };
enum class ProgressMode { Auto, On, Off };

// The environment variable that gives -T's default.
inline constexpr const char* ThreadsVariable = "VANTREL_THREADS";

// The name under which standard input is given and shown.
inline constexpr const char* StandardInputName = "-";

struct CommandLine {
  Mode mode = Mode::Pack;
  bool toStdout = false;              // -c
  std::optional<std::string> output;  // -o FILE
  std::string suffix = ".pak";        // -S
  bool check = false;                 // --check
  bool removeInput = false;           // --rm (-k, the default, keeps it)
  bool sync = false;                  // --sync
  bool force = false;                 // -f
  bool recursive = false;             // -r
  bool verbose = false;               // -v
  bool quiet = false;                 // -q
  unsigned threads = 0;               // -T; 0 means one per core, up to 8
  ProgressMode progress = ProgressMode::Auto;
  Encoder encoder = Encoder::Standard;  // -9, --best: Best; -1..-8, --fast: Standard
  std::vector<std::string> inputs;      // never empty: "-" stands for standard input
};

// Parses the arguments. Returns the command line, or the exit status when the
// program is already done: after --help or --version, or a usage error, which
// has been reported on standard error.
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv);

}  // namespace vantrel::cli
