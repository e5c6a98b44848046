// The table the `vantrel` binary's tests are written in, on every system: a
// case gives the files before, the arguments and standard input; then the
// exit status, the messages and how the folder changed. Each system has its
// own launcher (tests/cli/cli_test.cpp through POSIX calls,
// tests/windows/cli_windows_test.cpp through CreateProcessW), which runs the
// case and hands what came out to ExpectOutcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "vantrel/files.h"
#include "whole_file.h"

namespace vantrel::test {

// ---- Contents ---------------------------------------------------------------

// Words from a small vocabulary: compressible like text, different per seed.
std::string Text(std::size_t size, std::uint32_t seed);
// With `check`, the packed file carries the optional check value.
std::string Pack(const std::string& data, Encoder encoder = Encoder::Standard, bool check = false);

// Named contents: "@text", "@text.pak" and so on (see tool_table.cpp); any
// other string stands for itself.
std::string Resolve(const std::string& what);

inline constexpr const char* Gone = "@gone";     // in `changes`: the file is no longer there
inline constexpr const char* Anything = "*";     // any content
inline constexpr const char* LinkTo = "@link:";  // a symbolic link (POSIX)
inline constexpr const char* HardLinkTo = "@hardlink:";
inline constexpr const char* Fifo = "@fifo";  // POSIX

bool StartsWith(const std::string& s, const std::string& prefix);

// A UTF-8 name, with '/' between folders, as a path of this system.
std::filesystem::path PathOf(const std::string& utf8);

// UTF-8 relative name, with '/' between folders -> content or kind.
using Folder = std::map<std::string, std::string>;

void Create(const std::filesystem::path& root, const Folder& files);
// What the folder holds now: contents of files, kinds of the rest.
Folder Snapshot(const std::filesystem::path& root);

// Short enough to print: binary contents are summed up.
std::string Shown(const std::string& data);
// "~regex" is searched for, "*" is anything; else the exact (resolved) text.
::testing::AssertionResult Matches(const std::string& actual, const std::string& expected);

// ---- Cases ------------------------------------------------------------------

enum Terminal : unsigned {  // POSIX launcher only
  NoTerminal = 0,
  StdinTerminal = 1,
  StdoutTerminal = 2,
  StderrTerminal = 4
};

struct Case {
  const char* name;
  Folder given = {};
  std::vector<std::string> args = {};
  int status = 0;
  std::string err = "";        // standard error
  std::string out = "";        // standard output
  Folder changes = {};         // against `given`: new or changed files, or Gone
  std::string input = "";      // standard input through a pipe
  std::string inputFile = "";  // or standard input from this file of the folder
  unsigned terminal = NoTerminal;
  std::string typed = "";     // on the terminal
  bool stdoutToNull = false;  // standard output on the null device
  bool stdoutToFull = false;  // standard output on /dev/full (POSIX launcher)
};

void PrintTo(const Case& c, std::ostream* os);

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::string terminal;  // what the program wrote on the terminal
};

// Checks status, messages and the folder `root` against the case.
void ExpectOutcome(const Case& c, const Outcome& got, const std::filesystem::path& root);

const Folder Plain = {{"a.txt", "@text"}};
const Folder PlainTwo = {{"a.txt", "@text"}, {"b.txt", "@other"}};
const Folder Packed = {{"a.pak", "@text.pak"}};

// The rows that hold on every system.
std::span<const Case> SharedCases();

}  // namespace vantrel::test
