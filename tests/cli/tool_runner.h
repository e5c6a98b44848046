// Runs a program with chosen standard streams: pipes, or a pseudo-terminal
// for any of them, and collects what it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

struct RunState {
  pid_t pid = 0;
  std::uint64_t inputWritten = 0;  // bytes of `input` taken so far
  std::uint64_t outputRead = 0;    // bytes of standard output so far
  std::chrono::milliseconds elapsed{0};
};

struct Launch {
  std::vector<std::string> args;          // without the program
  std::filesystem::path folder;           // working folder
  std::string input;                      // fed through a pipe, which is then closed
  bool endlessInput = false;              // ...or followed by "y\n" for as long as it is read
  std::size_t pauseAfter = 0;             // hold the input back after this many bytes...
  std::chrono::milliseconds pauseFor{0};  // ...for this long
  std::string inputFile;                  // instead: standard input redirected from this file
  bool stdinTerminal = false;             // standard input on a pseudo-terminal
  bool stdoutTerminal = false;
  std::string outputFile;  // standard output opened on this (/dev/full)
  bool stderrTerminal = false;
  std::string terminalInput;             // typed on the terminal
  std::vector<std::string> environment;  // extra NAME=value
  std::vector<int> ignoredSignals;       // ignored from the start, as a caller may do
  unsigned user = 0;                     // when not 0: run as this user (and group) id
  std::size_t closeOutputAfter = 0;      // when not 0: stop reading standard output then
  unsigned openFiles = 0;                // when not 0: the most descriptors it may hold
  // Called a few hundred times a second while the program runs.
  std::function<void(const RunState&)> tick;
  std::chrono::seconds timeout{120};
};

struct RunResult {
  int status = -1;      // exit status; 128 + n when killed by signal n
  bool killed = false;  // ended by a signal rather than by exiting
  bool timedOut = false;
  std::string out;
  std::string err;
  std::string terminal;            // what the program wrote on the terminal
  std::uint64_t inputWritten = 0;  // bytes of the input the program took
};

RunResult RunProgram(const std::string& program, const Launch& launch);

}  // namespace vantrel::test
