// The few things the tool needs from the operating system beyond the C++
// library: its arguments, terminals, signals, standard input's nature, and the steps for outputs
// that are not files. One implementation per system: platform_posix.cpp
// and platform_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "vantrel/files.h"

namespace vantrel::cli::platform {

// Called first in main: readies the standard streams (binary, so that no line
// end gains a CR) and returns the arguments as UTF-8, the program's name first.
std::vector<std::string> StartUp(int argc, char** argv);

enum class StdStream { Input, Output, Error };

bool IsTerminal(StdStream stream);

// Columns of the terminal on standard error; 0 when unknown.
int TerminalWidth();

// Every signal whose default ends the process and that comes from outside
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, the
// CPU, size and timer limits, and on Linux SIGIO, SIGPWR, SIGSTKFLT and the
// real-time ones) sets a flag that CaughtSignal() reports, so that running
// work can stop and clean up; the faults that mean a bug (SIGSEGV, SIGABRT,
// ...) keep their default. A signal inherited ignored stays ignored: a
// background job's SIGINT and SIGQUIT, nohup's SIGHUP, and an ignored
// SIGPIPE, which makes a vanished reader a write error. Blocking reads of
// standard input return then. A second signal removes the library's
// temporary files and ends the process at once, other signals held
// meanwhile. On Windows, Ctrl-C and Ctrl-Break count as SIGINT, closing the
// console or logging off as SIGTERM.
void InstallSignalHandlers();
int CaughtSignal();                   // 0 while none came
int ExitStatusForSignal(int signal);  // 130 for SIGINT, 143 for SIGTERM
// Ends the process as the signal's default action would, once the work has
// cleaned up, so that a shell sees the usual status.
[[noreturn]] void EndWithSignal(int signal);

// Bytes left to read on standard input when it is a regular file; nullopt for
// a pipe, a terminal or a device, whose length is unknown until read. Standard
// input itself is the library's (vantrel::StandardInput), asked to stop
// waiting once a signal was caught.
std::optional<std::uint64_t> StandardInputFileSize();

// Standard input's file, when it is a regular file: an output that is the
// same file is refused before anything is written to it.
std::optional<FileIdentity> StandardInputIdentity();

// Where standard output stands, when it is a regular file that can be written
// at any offset (not opened for appending): a packed stream of unknown length
// can then go straight to it and get its header last. nullopt otherwise.
std::optional<std::uint64_t> StandardOutputOffset();
// Writes `count` bytes at `offset` of standard output; its position stays.
std::error_code WriteStandardOutputAt(std::uint64_t offset, const void* data, std::size_t count);
// Cuts standard output back to `offset`, and places it there.
std::error_code TruncateStandardOutput(std::uint64_t offset);

// The most files the process may hold open at once.
std::uint64_t OpenFileLimit();

// Whether `error` says that a name leads nowhere, in the system's words or
// the standard ones: the tool words it the same on every system.
bool IsNotFound(const std::error_code& error);

// The environment variable that chooses the temporary folder, for messages.
#ifdef _WIN32
inline constexpr const char* TemporaryFolderVariable = "TMP";
#else
inline constexpr const char* TemporaryFolderVariable = "TMPDIR";
#endif

// ---- Outputs that are not files to replace ------------------------------------

// The descriptor an output name stands for: "-" and /dev/stdout standard
// output, /dev/stderr, /dev/fd/N and /proc/self/fd/N that descriptor.
std::optional<int> DescriptorOf(const std::string& name);
// Whether `name` is a device or a pipe itself (a link to one is not): it is
// written into rather than replaced. `holdsData`: a block device, which holds
// a file system's worth and is only written into with -f.
bool IsDeviceOrPipe(const Folder& folder, const std::string& name, bool& holdsData);
bool IsTerminalDescriptor(int fd);
// A stream that writes to descriptor `fd` (left open), or to the device or
// pipe `name`, opened now.
std::unique_ptr<WriteStream> DescriptorStream(int fd);
std::unique_ptr<WriteStream> OpenForWritingInto(const Folder& folder, const std::string& name,
                                                std::error_code& error);

// Why the output `name` in `folder` cannot be created, found without
// creating anything: a name longer than its folder allows, a folder that
// cannot be written.
std::error_code OutputPlaceProblem(const Folder& folder, const std::string& name);

}  // namespace vantrel::cli::platform
