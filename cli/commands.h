// Runs a parsed command line: decides each input's output, asks or refuses
// where an output exists, then packs, unpacks, tests or lists, on one thread
// or several, and reports. Returns the exit status.
#pragma once

#include "options.h"

namespace vantrel::cli {

int Run(const CommandLine& commandLine);

}  // namespace vantrel::cli
