// The few things the tool needs from the operating system beyond the C++
// library: its arguments, terminals, signals, standard input's nature and
// private temporary files. One implementation per system: platform_posix.cpp
// and platform_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "vantrel/vantrel.h"

namespace vantrel::cli::platform {

// Called first in main: readies the standard streams (binary, so that no line
// end gains a CR) and returns the arguments as UTF-8, the program's name first.
std::vector<std::string> StartUp(int argc, char** argv);

enum class StdStream { Input, Output, Error };

bool IsTerminal(StdStream stream);

// Columns of the terminal on standard error; 0 when unknown.
int TerminalWidth();

// SIGINT and SIGTERM set a flag that CaughtSignal() reports, so that running
// work can stop and clean up. Blocking reads of standard input return then. A
// second signal ends the process at once. On Windows, Ctrl-C and Ctrl-Break
// count as SIGINT, closing the console or logging off as SIGTERM.
void InstallSignalHandlers();
int CaughtSignal();                   // 0 while none came
int ExitStatusForSignal(int signal);  // 130 for SIGINT, 143 for SIGTERM

// Bytes left to read on standard input when it is a regular file; nullopt for
// a pipe, a terminal or a device, whose length is unknown until read.
std::optional<std::uint64_t> StandardInputFileSize();

// Where standard output stands, when it is a regular file that can be written
// at any offset (not opened for appending): a packed stream of unknown length
// can then go straight to it and get its header last. nullopt otherwise.
std::optional<std::uint64_t> StandardOutputOffset();
// Writes `count` bytes at `offset` of standard output; its position stays.
std::error_code WriteStandardOutputAt(std::uint64_t offset, const void* data, std::size_t count);
// Cuts standard output back to `offset`, and places it there.
std::error_code TruncateStandardOutput(std::uint64_t offset);

// Standard input as a stream, in binary mode. A read waiting for data ends with
// an error once a signal was caught.
std::unique_ptr<ReadStream> OpenStandardInput();

// Opens the file at the UTF-8 name `path` for reading in binary mode.
std::FILE* OpenForReading(const std::string& path, std::error_code& error);

// Creates a new empty file that only the user can read, in the temporary
// folder; `path` receives its name. nullptr and `error` set on failure.
std::FILE* CreatePrivateTemporaryFile(std::string& path, std::error_code& error);

}  // namespace vantrel::cli::platform
