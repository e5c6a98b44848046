// The `vantrel` binary, run in a fresh folder per case. Most cases are rows of
// one table: the files before, the arguments and standard input, then the exit
// status, the messages and how the folder changed. Cases that need a large or
// timed input (pipes, signals, threads, progress) follow the table.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
// GCC 12 with sanitizers warns falsely of uninitialised members inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "tool_runner.h"
#include "tool_table.h"
#include "vantrel/vantrel.h"
#include "whole_file.h"

namespace {

namespace fs = std::filesystem;
using vantrel::test::Launch;
using vantrel::test::RunProgram;
using vantrel::test::RunResult;
using vantrel::test::RunState;
using namespace vantrel::test;  // the table: Case, Folder, Resolve, ...

// ---- Fixture ---------------------------------------------------------------

class ToolTest : public ::testing::Test {
 protected:
  // Gives each test a folder of its own with two siblings inside: one the tool works in and one
  // for its temporary files. A fatal failure here makes googletest skip the test body, though
  // TearDown still runs.
  void SetUp() override {
    // mkdtemp needs a writable string ending in six X's and replaces them in place. That is why
    // the path is built as a string and base_ is set only after the call has succeeded.
    std::string base = (fs::temp_directory_path() / "vantrel-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    base_ = base;
    work_ = base_ / "work";
    // The spool is kept beside the work folder and not inside it, so that temporary files of pipes
    // cannot show up in a snapshot of work_.
    spool_ = base_ / "tmp";
    fs::create_directories(work_);
    fs::create_directories(spool_);
  }
  // Uses the overload that takes an error_code, so a file that cannot be removed does not throw
  // out of the tear-down and hide the result of the test.
  void TearDown() override {
    std::error_code error;
    fs::remove_all(base_, error);
  }

  // Runs the ordinary build of the tool. Tests that need a shell or the build with seams call
  // RunWith themselves and get the same checks.
  RunResult Run(Launch launch) { return RunWith(VANTREL_TOOL, std::move(launch)); }
  // Every run through the fixture comes by here: it is placed in work_, pointed at the spool and
  // checked for what must hold whatever the case expects, which is that it ends in time, does not
  // crash and leaves the spool empty. The launch is taken by value, so the changes made here do
  // not reach the caller's copy. Exit status and messages are left to the caller.
  RunResult RunWith(const std::string& program, Launch launch) {
    // Replaces any folder the caller has set; relative paths in arguments and shell commands
    // therefore start at work_.
    launch.folder = work_;
    // Appended to the entries the caller has already put in, such as the seam commands of the race
    // cases, which must survive.
    launch.environment.push_back("TMPDIR=" + spool_.string());
    RunResult result = RunProgram(program, launch);
    EXPECT_FALSE(result.timedOut);
    // A run with a tick may send a signal itself, and one whose output is closed early is meant to
    // end by SIGPIPE. Being killed is a fault only in the other runs; those two kinds check it in
    // their own tests.
    if (!launch.tick && launch.closeOutputAfter == 0) {
      // A killed run reports 128 plus the signal number, as a shell does, so a status of 139 is
      // printed here as signal 11.
      EXPECT_FALSE(result.killed) << "crashed with signal " << result.status - 128;
    }
    // Spooled pipes never outlive the run.
    EXPECT_TRUE(fs::is_empty(spool_)) << "temporary files left behind";
    return result;
  }
  // Shorthand for runs that need only arguments and standard input; the input is empty unless
  // given. Moving the filled Launch on selects the overload above, so these runs get the same
  // checks.
  RunResult Run(std::vector<std::string> args, std::string input = {}) {
    Launch launch;
    launch.args = std::move(args);
    launch.input = std::move(input);
    return Run(std::move(launch));
  }

  // work_ is the tool's current folder and the one that is snapshotted; spool_ is its TMPDIR. Both
  // lie inside base_, so removing base_ clears everything, and a log placed directly in base_
  // stays out of the snapshots.
  fs::path base_, work_, spool_;
};

// ---- The table -------------------------------------------------------------

// The rows that hold on POSIX systems only, or that are not run elsewhere
// yet; SharedCases() (tool_table.cpp) has the rest.
const Case Cases[] = {
    // Packing files.
    {.name = "PackSeveral",
     .given = PlainTwo,
     .args = {"a.txt", "b.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}, {"b.txt.pak", "@other.pak"}}},
    {.name = "PackEmptyFile",
     .given = {{"e", "@empty"}},
     .args = {"e"},
     .status = 0,
     .changes = {{"e.pak", "@empty.pak"}}},
    {.name = "PackKeepIsDefault",
     .given = Plain,
     .args = {"-k", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "PackRemoveInput",
     .given = Plain,
     .args = {"--rm", "-v", "a.txt"},
     .status = 0,
     .err = "~^a\\.txt: \\d+\\.\\d% -- replaced with a\\.txt\\.pak\n$",
     .changes = {{"a.txt", Gone}, {"a.txt.pak", "@text.pak"}}},
    {.name = "PackSyncEveryOutput",
     .given = {{"a.txt", "@text"}, {"b.txt", "@other"}, {"b.txt.pak", "old"}},
     .args = {"--sync", "-f", "a.txt", "b.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}, {"b.txt.pak", "@other.pak"}}},
    {.name = "PackSuffix",
     .given = Plain,
     .args = {"-S", ".x", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.x", "@text.pak"}}},
    {.name = "PackSuffixAttached",
     .given = Plain,
     .args = {"-S.x", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.x", "@text.pak"}}},
    {.name = "PackSuffixLong",
     .given = Plain,
     .args = {"--suffix=.x", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.x", "@text.pak"}}},
    {.name = "PackOutput",
     .given = Plain,
     .args = {"-o", "out.bin", "a.txt"},
     .status = 0,
     .changes = {{"out.bin", "@text.pak"}}},
    {.name = "PackExplicitMode",
     .given = Plain,
     .args = {"-z", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "PackUnicodeName",
     .given = {{"caf\u00e9 \u65e5\u672c.txt", "@text"}},
     .args = {"-v", "caf\u00e9 \u65e5\u672c.txt"},
     .status = 0,
     .err = "~^caf\u00e9 \u65e5\u672c\\.txt: .* created caf\u00e9 \u65e5\u672c\\.txt\\.pak\n$",
     .changes = {{"caf\u00e9 \u65e5\u672c.txt.pak", "@text.pak"}}},
    // Levels: -9 and --best choose the best encoder, -1 to -8 and --fast the
    // standard one; the last one given counts; unpacking ignores them.
    {.name = "PackBest",
     .given = Plain,
     .args = {"-9", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.best"}}},
    {.name = "PackBestLong",
     .given = Plain,
     .args = {"--best", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.best"}}},
    {.name = "PackBestCombinedFlags",
     .given = Plain,
     .args = {"-9c", "a.txt"},
     .status = 0,
     .out = "@text.best"},
    {.name = "PackBestPipe", .args = {"-9"}, .status = 0, .out = "@text.best", .input = "@text"},
    {.name = "PackLevelsOneToEightAreStandard",
     .given = PlainTwo,
     .args = {"-1", "a.txt", "-8", "b.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}, {"b.txt.pak", "@other.pak"}}},
    {.name = "PackLastLevelCounts",
     .given = Plain,
     .args = {"-9", "-5", "-c", "a.txt"},
     .status = 0,
     .out = "@text.pak"},
    {.name = "PackFastThenBest",
     .given = Plain,
     .args = {"--fast", "--best", "-c", "a.txt"},
     .status = 0,
     .out = "@text.best"},
    {.name = "UnpackIgnoresLevel",
     .given = Packed,
     .args = {"-d9c", "a.pak"},
     .status = 0,
     .out = "@text"},
    {.name = "PackNameLikeAnOption",
     .given = {{"-d", "@text"}},
     .args = {"--", "-d"},
     .status = 0,
     .changes = {{"-d.pak", "@text.pak"}}},
    {.name = "PackAlreadySuffixed",
     .given = {{"x.pak", "data"}},
     .args = {"x.pak"},
     .status = 2,
     .err = "vantrel: x.pak: already has the suffix .pak -- skipped\n"},
    {.name = "PackAlreadySuffixedForced",
     .given = {{"x.pak", "data"}},
     .args = {"-f", "x.pak"},
     .status = 0,
     .changes = {{"x.pak.pak", Pack("data")}}},
    {.name = "QuietHidesWarnings",
     .given = {{"x.pak", "data"}},
     .args = {"-q", "x.pak"},
     .status = 2},
    {.name = "MissingInputDoesNotStopOthers",
     .given = Plain,
     .args = {"nope", "a.txt"},
     .status = 1,
     .err = "vantrel: nope: No such file or directory\n",
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "ErrorOutranksWarning",
     .given = {{"a.txt", "@text"}, {"x.pak", "data"}},
     .args = {"x.pak", "nope", "a.txt"},
     .status = 1,
     .err = "vantrel: x.pak: already has the suffix .pak -- skipped\n"
            "vantrel: nope: No such file or directory\n",
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "DirectorySkipped",
     .given = {{"d/a.txt", "@text"}},
     .args = {"d"},
     .status = 2,
     .err = "vantrel: d: is a directory -- skipped; use -r to enter it\n"},
    {.name = "PackRecursive",
     .given = {{"d/a.txt", "@text"}, {"d/sub/b.txt", "@other"}, {"d/c.pak", "@text.pak"}},
     .args = {"-r", "d"},
     .status = 0,
     .changes = {{"d/a.txt.pak", "@text.pak"}, {"d/sub/b.txt.pak", "@other.pak"}}},
    {.name = "RecursiveSkipsLinksAndFifos",
     .given = {{"d/a.txt", "@text"}, {"d/link", "@link:a.txt"}, {"d/fifo", Fifo}},
     .args = {"-r", "d"},
     .status = 2,
     .err = "vantrel: d/fifo: is not a regular file -- skipped\n"
            "vantrel: d/link: is a symbolic link -- skipped; use -f to follow it\n",
     .changes = {{"d/a.txt.pak", "@text.pak"}}},
    {.name = "RecursiveForcedFollowsFileLinks",
     .given = {{"d/a.txt", "@text"}, {"d/link", "@link:a.txt"}, {"d/up", "@link:.."}},
     .args = {"-rf", "d"},
     .status = 2,
     .err = "vantrel: d/up: is a symbolic link to a directory -- skipped\n",
     .changes = {{"d/a.txt.pak", "@text.pak"}, {"d/link.pak", "@text.pak"}}},
    {.name = "SymlinkSkipped",
     .given = {{"a.txt", "@text"}, {"link", "@link:a.txt"}},
     .args = {"link"},
     .status = 2,
     .err = "vantrel: link: is a symbolic link -- skipped; use -f to follow it\n"},
    {.name = "SymlinkForced",
     .given = {{"a.txt", "@text"}, {"link", "@link:a.txt"}},
     .args = {"-f", "link"},
     .status = 0,
     .changes = {{"link.pak", "@text.pak"}}},
    {.name = "SymlinkForcedAndRemoved",
     .given = {{"a.txt", "@text"}, {"link", "@link:a.txt"}},
     .args = {"-f", "--rm", "link"},
     .status = 0,
     .changes = {{"link", Gone}, {"link.pak", "@text.pak"}}},
    {.name = "FifoSkipped",
     .given = {{"fifo", Fifo}},
     .args = {"-f", "fifo"},
     .status = 2,
     .err = "vantrel: fifo: is not a regular file -- skipped\n"},
    {.name = "SameFileThroughLinkUnpacking",
     .given = {{"a.pak", "@text.pak"}, {"l", "@link:a.pak"}},
     .args = {"-df", "-o", "l", "a.pak"},
     .status = 1,
     .err = "vantrel: a.pak: input and output are the same file\n"},

    // Standard input and output.
    {.name = "PackToStdoutKeepsInput",
     .given = Plain,
     .args = {"-c", "--rm", "a.txt"},
     .status = 0,
     .out = "@text.pak"},
    // The format holds one stream: a second input would be lost behind the first.
    {.name = "PackSeveralToStdoutRefused",
     .given = PlainTwo,
     .args = {"-c", "a.txt", "b.txt"},
     .status = 1,
     .err = "vantrel: (stdout): a packed file holds one input; -c packs only one (2 given)\n"},
    {.name = "PackFolderOfSeveralToStdoutRefused",
     .given = {{"d/a.txt", "@text"}, {"d/b.txt", "@other"}},
     .args = {"-c", "-r", "d"},
     .status = 1,
     .err = "vantrel: (stdout): a packed file holds one input; -c packs only one (2 given)\n"},
    {.name = "PackFolderOfOneToStdout",
     .given = {{"d/a.txt", "@text"}, {"d/a.pak", "@text.pak"}},
     .args = {"-c", "-r", "d"},
     .status = 0,
     .out = "@text.pak"},
    {.name = "UnpackSeveralToStdout",
     .given = {{"a.pak", "@text.pak"}, {"b.pak", "@other.pak"}},
     .args = {"-dc", "a.pak", "b.pak"},
     .status = 0,
     .out = "@text@other"},
    // Refused before standard input is read (a Windows pipe's writer would
    // fail), so only here.
    {.name = "PackDashTwiceRefused",
     .args = {"-", "-"},
     .status = 1,
     .err = "vantrel: (stdout): a packed file holds one input; standard output takes only one "
            "(2 given)\n",
     .input = "@text"},
    // gzip's spellings, and its suffix in capitals.
    {.name = "LongSpellingsOfGzip",
     .given = Packed,
     .args = {"--uncompress", "--to-stdout", "a.pak"},
     .status = 0,
     .out = "@text"},
    {.name = "UnpackSuffixInCapitals",
     .given = {{"a.txt.PAK", "@text.pak"}, {"b.Pak", "@other.pak"}},
     .args = {"-d", "a.txt.PAK", "b.Pak"},
     .status = 0,
     .changes = {{"a.txt", "@text"}, {"b", "@other"}}},
    {.name = "PackPipeDash", .args = {"-"}, .status = 0, .out = "@text.pak", .input = "@text"},
    {.name = "PackEmptyPipe", .args = {}, .status = 0, .out = "@empty.pak", .input = ""},
    {.name = "PackPipeVerbose",
     .args = {"-v"},
     .status = 0,
     .err = "~^\\(stdin\\): \\d+\\.\\d%\n$",
     .out = "@text.pak",
     .input = "@text"},
    {.name = "PackPipeToFile",
     .args = {"-o", "p.pak"},
     .status = 0,
     .changes = {{"p.pak", "@text.pak"}},
     .input = "@text"},
    {.name = "UnpackRedirectedFile",
     .given = Packed,
     .args = {"-d"},
     .status = 0,
     .out = "@text",
     .inputFile = "a.pak"},
    {.name = "UnpackConcatenatedToStdout",
     .given = {{"ab.pak", "@both.pak"}},
     .args = {"-dc", "ab.pak"},
     .status = 2,
     .err = "~^vantrel: ab\\.pak: ignored \\d+ bytes after the packed data\n$",
     .out = "@text"},

    // Unpacking files.
    {.name = "UnpackVerbose",
     .given = {{"a.txt.pak", "@text.pak"}},
     .args = {"-dv", "a.txt.pak"},
     .status = 0,
     .err = "~^a\\.txt\\.pak: \\d+\\.\\d% -- created a\\.txt\n$",
     .changes = {{"a.txt", "@text"}}},
    {.name = "UnpackEmpty",
     .given = {{"e.pak", "@empty.pak"}},
     .args = {"-d", "e.pak"},
     .status = 0,
     .changes = {{"e", "@empty"}}},
    {.name = "UnpackRemoveInput",
     .given = {{"a.txt.pak", "@text.pak"}},
     .args = {"-d", "--rm", "a.txt.pak"},
     .status = 0,
     .changes = {{"a.txt.pak", Gone}, {"a.txt", "@text"}}},
    {.name = "UnpackWithoutSuffix",
     .given = {{"a.bin", "@text.pak"}},
     .args = {"-d", "a.bin"},
     .status = 2,
     .err = "vantrel: a.bin: does not end in .pak -- skipped; use -o to name the output\n"},
    {.name = "UnpackOnlySuffix",
     .given = {{".pak", "@text.pak"}},
     .args = {"-d", ".pak"},
     .status = 2,
     .err = "vantrel: .pak: has no name before .pak -- skipped; use -o to name the output\n"},
    {.name = "UnpackWithoutSuffixNamed",
     .given = {{"a.bin", "@text.pak"}},
     .args = {"-d", "-o", "r.txt", "a.bin"},
     .status = 0,
     .changes = {{"r.txt", "@text"}}},
    {.name = "UnpackSuffix",
     .given = {{"a.x", "@text.pak"}},
     .args = {"-d", "-S", ".x", "a.x"},
     .status = 0,
     .changes = {{"a", "@text"}}},
    {.name = "UnpackExistingRefused",
     .given = {{"a.pak", "@text.pak"}, {"a", "old"}},
     .args = {"-d", "a.pak"},
     .status = 1,
     .err = "vantrel: a: already exists; use -f to overwrite\n"},
    {.name = "UnpackExistingForced",
     .given = {{"a.pak", "@text.pak"}, {"a", "old"}},
     .args = {"-df", "a.pak"},
     .status = 0,
     .changes = {{"a", "@text"}}},
    {.name = "UnpackTruncatedKeepsOldOutput",
     .given = {{"t.pak", "@trunc.pak"}, {"t", "old"}},
     .args = {"-df", "t.pak"},
     .status = 1,
     .err = "vantrel: t.pak: packed data is truncated or damaged\n"},
    {.name = "UnpackTruncatedPipeToFile",
     .args = {"-d", "-o", "r"},
     .status = 1,
     .err = "vantrel: (stdin): packed data is truncated or damaged\n",
     .input = "@trunc.pak"},
    {.name = "UnpackTruncatedToStdout",
     .given = {{"t.pak", "@trunc.pak"}},
     .args = {"-dc", "t.pak"},
     .status = 1,
     .err = "vantrel: t.pak: packed data is truncated or damaged\n",
     .out = Anything},
    {.name = "UnpackShorterThanHeader",
     .given = {{"s.pak", "ab"}},
     .args = {"-d", "s.pak"},
     .status = 1,
     .err = "vantrel: s.pak: not a packed file\n"},
    {.name = "UnpackPipeShorterThanHeader",
     .args = {"-d"},
     .status = 1,
     .err = "vantrel: (stdin): not a packed file\n",
     .input = "ab"},
    {.name = "UnpackTrailingKeepsInput",
     .given = {{"tr.pak", "@trail.pak"}},
     .args = {"-d", "--rm", "tr.pak"},
     .status = 2,
     .err = "vantrel: tr.pak: ignored 3 bytes after the packed data\n",
     .changes = {{"tr", "@text"}}},
    {.name = "UnpackTrailingPipe",
     .args = {"-d"},
     .status = 2,
     .err = "vantrel: (stdin): ignored 3 bytes after the packed data\n",
     .out = "@text",
     .input = "@trail.pak"},
    {.name = "UnpackRecursive",
     .given = {{"d/a.pak", "@text.pak"}, {"d/s/b.pak", "@other.pak"}, {"d/plain", "x"}},
     .args = {"-dr", "d"},
     .status = 0,
     .changes = {{"d/a", "@text"}, {"d/s/b", "@other"}}},

    // Testing.
    {.name = "TestDecompressFlagToo", .given = Packed, .args = {"-dt", "a.pak"}, .status = 0},
    // The optional check value.
    {.name = "PackWithCheck",
     .given = Plain,
     .args = {"--check", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@checked.pak"}}},
    {.name = "TestVerboseChecked",
     .given = {{"a.pak", "@text.pak"}, {"c.pak", "@checked.pak"}},
     .args = {"-tv", "a.pak", "c.pak"},
     .status = 0,
     .err = "a.pak: OK, no check value\nc.pak: OK, check value matches\n"},
    {.name = "TestCheckMismatch",
     .given = {{"m.pak", "@mismatch.pak"}},
     .args = {"-t", "m.pak"},
     .status = 1,
     .err = "vantrel: m.pak: unpacked data does not match its check value\n"},
    {.name = "UnpackCheckMismatchLeavesNoOutput",
     .given = {{"m.pak", "@mismatch.pak"}},
     .args = {"-d", "m.pak"},
     .status = 1,
     .err = "vantrel: m.pak: unpacked data does not match its check value\n"},
    {.name = "UnpackCheckMismatchToStdoutKeepsWhatWasWritten",
     .given = {{"m.pak", "@mismatch.pak"}},
     .args = {"-dc", "m.pak"},
     .status = 1,
     .err = "vantrel: m.pak: unpacked data does not match its check value\n",
     .out = "@text"},
    {.name = "UnpackChecked",
     .given = {{"c.pak", "@checked.pak"}},
     .args = {"-d", "c.pak"},
     .status = 0,
     .changes = {{"c", "@text"}}},
    {.name = "TestTrailing",
     .given = {{"tr.pak", "@trail.pak"}},
     .args = {"-t", "tr.pak"},
     .status = 2,
     .err = "vantrel: tr.pak: ignored 3 bytes after the packed data\n"},
    {.name = "TestOneBadOfSeveral",
     .given = {{"a.pak", "@text.pak"}, {"t.pak", "@trunc.pak"}, {"b.pak", "@other.pak"}},
     .args = {"-tv", "a.pak", "t.pak", "b.pak"},
     .status = 1,
     .err = "a.pak: OK, no check value\nvantrel: t.pak: packed data is truncated or damaged\n"
            "b.pak: OK, no check value\n"},
    {.name = "TestPipe", .args = {"-t"}, .status = 0, .input = "@text.pak"},
    {.name = "TestPipeTruncated",
     .args = {"-t"},
     .status = 1,
     .err = "vantrel: (stdin): packed data is truncated or damaged\n",
     .input = "@trunc.pak"},
    {.name = "TestPipeTrailing",
     .args = {"-t"},
     .status = 2,
     .err = "vantrel: (stdin): ignored 3 bytes after the packed data\n",
     .input = "@trail.pak"},

    // Listing.
    {.name = "ListSeveral",
     .given = {{"a.pak", "@text.pak"}, {"b.pak", "@other.pak"}},
     .args = {"-l", "a.pak", "b.pak"},
     .status = 0,
     .out = "~\n +\\d+ +20000 .*a\\.pak\n +\\d+ +7000 .*b\\.pak\n +\\d+ +27000 +\\d+\\.\\d% "
            "+\\(total\\)\n$"},
    {.name = "ListVerboseTests",
     .given = {{"a.pak", "@text.pak"}, {"t.pak", "@trunc.pak"}, {"tr.pak", "@trail.pak"}},
     .args = {"-lv", "a.pak", "t.pak", "tr.pak"},
     .status = 1,
     .err = "vantrel: t.pak: packed data is truncated or damaged\n"
            "vantrel: tr.pak: ignored 3 bytes after the packed data\n",
     .out = "~^packed +unpacked +ratio +test +check +name\n.* ok +no +a\\.pak\n.* damaged +no "
            "+t\\.pak\n"
            ".* trailing +no +tr\\.pak\n.* +\\(total\\)\n$"},
    {.name = "ListVerboseCheckValues",
     .given = {{"c.pak", "@checked.pak"}, {"m.pak", "@mismatch.pak"}},
     .args = {"-lv", "c.pak", "m.pak"},
     .status = 1,
     .err = "vantrel: m.pak: unpacked data does not match its check value\n",
     .out = "~\n.* ok +yes +c\\.pak\n.* damaged +bad +m\\.pak\n"},
    {.name = "ListShorterThanHeader",
     .given = {{"s.pak", "ab"}, {"a.pak", "@text.pak"}},
     .args = {"-l", "s.pak", "a.pak"},
     .status = 1,
     .err = "vantrel: s.pak: not a packed file\n",
     .out = "~^packed +unpacked +ratio +name\n +\\d+ +20000 +\\d+\\.\\d% +a\\.pak\n$"},
    // A header no data of its length can satisfy: 0x74786574 from "text".
    {.name = "ListNotPacked",
     .given = {{"n.txt", "text that is not packed"}, {"a.pak", "@text.pak"}},
     .args = {"-l", "n.txt", "a.pak"},
     .status = 1,
     .err = "vantrel: n.txt: not a packed file, or it is truncated\n",
     .out = "~^packed +unpacked +ratio +name\n +\\d+ +20000 +\\d+\\.\\d% +a\\.pak\n$"},
    {.name = "ListPipeNotPacked",
     .args = {"-l"},
     .status = 1,
     .err = "vantrel: (stdin): not a packed file, or it is truncated\n",
     .input = "text that is not packed"},
    {.name = "TestPipeNotPacked",
     .given = {{"n.txt", "text that is not packed"}},
     .args = {"-t"},
     .status = 1,
     .err = "vantrel: (stdin): not a packed file, or it is truncated\n",
     .inputFile = "n.txt"},
    {.name = "ListPipe",
     .args = {"-l"},
     .status = 0,
     .out = "~^packed +unpacked +ratio +name\n +\\d+ +20000 +\\d+\\.\\d% +\\(stdin\\)\n$",
     .input = "@text.pak"},
    {.name = "ListRecursive",
     .given = {{"d/a.pak", "@text.pak"}, {"d/x.txt", "x"}},
     .args = {"-lr", "d"},
     .status = 0,
     .out = "~^packed .*\n.* d/a\\.pak\n$"},

    // Terminals, through a pseudo-terminal.
    {.name = "PackedDataNotWrittenToTerminal",
     .given = Plain,
     .args = {"-c", "a.txt"},
     .status = 1,
     .err = "vantrel: (stdout): packed data is not written to a terminal; use -f to force\n",
     .terminal = StdoutTerminal},
    {.name = "PipeNotPackedToTerminal",
     .args = {},
     .status = 1,
     .err = "vantrel: (stdout): packed data is not written to a terminal; use -f to force\n",
     .input = "@text",
     .terminal = StdoutTerminal},
    {.name = "PackedDataForcedToTerminal",
     .given = Plain,
     .args = {"-fc", "a.txt"},
     .status = 0,
     .terminal = StdoutTerminal},
    {.name = "UnpackedDataToTerminal",
     .given = Packed,
     .args = {"-dc", "a.pak"},
     .status = 0,
     .terminal = StdoutTerminal},
    {.name = "PackedDataNotReadFromTerminal",
     .args = {"-d"},
     .status = 1,
     .err = "vantrel: (stdin): packed data is not read from a terminal; use -f to force\n",
     .terminal = StdinTerminal},
    {.name = "TestNotReadFromTerminal",
     .args = {"-t"},
     .status = 1,
     .err = "vantrel: (stdin): packed data is not read from a terminal; use -f to force\n",
     .terminal = StdinTerminal},
    {.name = "ListNotReadFromTerminal",
     .args = {"-l", "-"},
     .status = 1,
     .err = "vantrel: (stdin): packed data is not read from a terminal; use -f to force\n",
     .terminal = StdinTerminal},
    {.name = "OverwriteAskedNo",
     .given = {{"a.txt", "@text"}, {"a.txt.pak", "old"}},
     .args = {"a.txt"},
     .status = 2,
     .err = "vantrel: a.txt.pak already exists; overwrite (y/n)? "
            "vantrel: a.txt.pak: not overwritten\n",
     .terminal = StdinTerminal,
     .typed = "n\n"},
    {.name = "OverwriteAskedYes",
     .given = {{"a.txt", "@text"}, {"a.txt.pak", "old"}},
     .args = {"a.txt"},
     .status = 0,
     .err = "vantrel: a.txt.pak already exists; overwrite (y/n)? ",
     .changes = {{"a.txt.pak", "@text.pak"}},
     .terminal = StdinTerminal,
     .typed = "y\n"},
    {.name = "QuickWorkShowsNoProgress",
     .given = Plain,
     .args = {"a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}},
     .terminal = StderrTerminal},

    // Progress forced onto a pipe: drawn at once, erased at the end.
    {.name = "ProgressForced",
     .given = Plain,
     .args = {"--progress", "a.txt"},
     .status = 0,
     .err = "~^\\r *\\d+\\.\\d%  \\d+\\.\\d MB of \\d+\\.\\d MB  \\d+\\.\\d MB/s.*\\r +\\r$",
     .changes = {{"a.txt.pak", "@text.pak"}}},

    // Outputs that stand for a descriptor, or are devices: written into.
    {.name = "OutputDashIsStandardOutput",
     .given = Plain,
     .args = {"-o", "-", "a.txt"},
     .status = 0,
     .out = "@text.pak"},
    {.name = "OutputDevStdout",
     .given = Packed,
     .args = {"-d", "-o", "/dev/stdout", "a.pak"},
     .status = 0,
     .out = "@text"},
    {.name = "OutputDevFdOne",
     .given = Plain,
     .args = {"-o", "/dev/fd/1", "a.txt"},
     .status = 0,
     .out = "@text.pak"},
    {.name = "OutputDevStderr",
     .given = Packed,
     .args = {"-d", "-o", "/dev/stderr", "a.pak"},
     .status = 0,
     .err = "@text"},
    {.name = "OutputDevNull",
     .given = Plain,
     .args = {"--rm", "-o", "/dev/null", "a.txt"},
     .status = 0},
    {.name = "OutputDescriptorNotOpen",
     .given = Plain,
     .args = {"-o", "/dev/fd/9", "a.txt"},
     .status = 1,
     .err = "vantrel: /dev/fd/9: Bad file descriptor\n"},

    // Links at the output's name are replaced, never followed.
    {.name = "UnpackOverLinkRefused",
     .given = {{"t/x.pak", "@text.pak"}, {"t/x", "@link:../victim"}, {"victim", "v"}},
     .args = {"-d", "-r", "t"},
     .status = 1,
     .err = "vantrel: t/x: already exists; use -f to overwrite\n"},
    {.name = "UnpackOverLinkForcedReplacesTheLink",
     .given = {{"t/x.pak", "@text.pak"}, {"t/x", "@link:../victim"}, {"victim", "v"}},
     .args = {"-d", "-r", "-f", "t"},
     .status = 0,
     .changes = {{"t/x", "@text"}}},
    {.name = "PackOverDanglingLinkForced",
     .given = {{"a.txt", "@text"}, {"a.txt.pak", "@link:nowhere/x"}},
     .args = {"-f", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}}},

    // --rm and other hard links.
    {.name = "RemoveSkipsFileWithOtherLinks",
     .given = {{"a.txt", "@text"}, {"h", "@hardlink:a.txt"}},
     .args = {"--rm", "a.txt"},
     .status = 2,
     .err = "vantrel: a.txt: has 1 other link -- skipped; use -f to remove it all the same\n"},
    {.name = "RemoveForcedWithOtherLinks",
     .given = {{"a.txt", "@text"}, {"h", "@hardlink:a.txt"}},
     .args = {"--rm", "-f", "a.txt"},
     .status = 0,
     .changes = {{"a.txt", Gone}, {"a.txt.pak", "@text.pak"}}},

    // What an interrupted run left is no file of the user's.
    {.name = "RecursiveSkipsStaleTemporaryFiles",
     .given = {{"d/a.txt", "@text"}, {"d/.a.txt.pak.0123456789abcdef.tmp", "half"}},
     .args = {"-r", "-v", "d"},
     .status = 0,
     .err = "~^d/\\.a\\.txt\\.pak\\.0123456789abcdef\\.tmp: temporary file of an interrupted run"
            " -- skipped\nd/a\\.txt: .* created d/a\\.txt\\.pak\n$",
     .changes = {{"d/a.txt.pak", "@text.pak"}}},

    // Names that could forge a message or retitle the terminal.
    {.name = "ControlCharactersInNamesAreQuoted",
     .args = {"a\nvantrel: b", "\x1b]0;owned\a", "caf\u00e9 it's"},
     .status = 1,
     .err = "vantrel: 'a'$'\\n''vantrel: b': No such file or directory\n"
            "vantrel: ''$'\\033'']0;owned'$'\\a': No such file or directory\n"
            "vantrel: caf\u00e9 it's: No such file or directory\n"},
    {.name = "BytesThatAreNoUtf8AreQuoted",
     .args = {"x\xff\xc2\x9by"},
     .status = 1,
     .err = "vantrel: 'x'$'\\377\\302\\233''y': No such file or directory\n"},

    // Hopeless outputs fail before any work.
    {.name = "OutputNameTooLong",
     .given = Plain,
     .args = {"-o", std::string(256, 'n'), "a.txt"},
     .status = 1,
     .err = "vantrel: " + std::string(256, 'n') + ": File name too long\n"},

    // Thread counts beyond what can help are clamped.
    {.name = "ThreadsFarTooMany",
     .given = {{"d/a.txt", "@text"}, {"d/b.txt", "@other"}},
     .args = {"-r", "-T", "100000", "d"},
     .status = 0,
     .changes = {{"d/a.txt.pak", "@text.pak"}, {"d/b.txt.pak", "@other.pak"}}},

    // Arguments.
    {.name = "CombinedFlags",
     .given = PlainTwo,
     .args = {"-kvT2", "a.txt", "b.txt"},
     .status = 0,
     .err = "~^a\\.txt: .* created a\\.txt\\.pak\nb\\.txt: .* created b\\.txt\\.pak\n$",
     .changes = {{"a.txt.pak", "@text.pak"}, {"b.txt.pak", "@other.pak"}}},
    {.name = "ThreadsLong",
     .given = PlainTwo,
     .args = {"--threads=0", "a.txt", "b.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}, {"b.txt.pak", "@other.pak"}}},
    {.name = "Help",
     .args = {"--help"},
     .status = 0,
     .out = "~^Packs each FILE[\\s\\S]*--threads N"},
    {.name = "Version",
     .args = {"--version"},
     .status = 0,
     .out = "~^vantrel \\d+\\.\\d+\\.\\d+\n"
            "Built with \\S+ \\S+ for Linux \\S+; features: threads, check value\\.\n"
            "Copyright \\(c\\) 2026 The Vantrel developers\\.\nMIT License: .*\n$"},
    // Whatever goes to standard output is checked to the end.
    {.name = "HelpToFullDisk",
     .args = {"--help"},
     .status = 1,
     .err = "vantrel: (stdout): No space left on device\n",
     .stdoutToFull = true},
    {.name = "ShortHelpToFullDisk",
     .args = {"-h"},
     .status = 1,
     .err = "vantrel: (stdout): No space left on device\n",
     .stdoutToFull = true},
    {.name = "VersionToFullDisk",
     .args = {"--version"},
     .status = 1,
     .err = "vantrel: (stdout): No space left on device\n",
     .stdoutToFull = true},
    {.name = "ShortVersionToFullDisk",
     .args = {"-V"},
     .status = 1,
     .err = "vantrel: (stdout): No space left on device\n",
     .stdoutToFull = true},
    {.name = "ListToFullDisk",
     .given = Packed,
     .args = {"-l", "a.pak"},
     .status = 1,
     .err = "vantrel: (stdout): No space left on device\n",
     .stdoutToFull = true},
    {.name = "UnpackToFullDisk",
     .given = Packed,
     .args = {"-dc", "a.pak"},
     .status = 1,
     .err = "vantrel: (stdout): No space left on device\n",
     .stdoutToFull = true},
    {.name = "UnknownOption",
     .args = {"--bogus"},
     .status = 1,
     .err = "vantrel: unknown option --bogus\nTry 'vantrel --help' for more information.\n"},
    {.name = "OutputNeedsOneInput",
     .given = PlainTwo,
     .args = {"-o", "x", "a.txt", "b.txt"},
     .status = 1,
     .err = "~^vantrel: --output names the output of a single input\n"},
    {.name = "EmptySuffix",
     .given = Plain,
     .args = {"-S", "", "a.txt"},
     .status = 1,
     .err = "~^vantrel: the suffix must be"},
    // Usage errors in the tool's own words.
    {.name = "KeepAndRemove",
     .given = Plain,
     .args = {"-k", "--rm", "a.txt"},
     .status = 1,
     .err = "vantrel: --keep and --rm cannot be used together\n"
            "Try 'vantrel --help' for more information.\n"},
    {.name = "TwoModes",
     .given = Plain,
     .args = {"-dl", "a.txt"},
     .status = 1,
     .err = "~^vantrel: --decompress and --list cannot be used together\n"},
    {.name = "ThreadsNegative",
     .given = Plain,
     .args = {"--threads=-1", "a.txt"},
     .status = 1,
     .err = "~^vantrel: invalid value '-1' for --threads\n"},
    {.name = "OptionWithoutValue",
     .given = Plain,
     .args = {"a.txt", "-o"},
     .status = 1,
     .err = "~^vantrel: --output needs a value\n"},
    {.name = "ThreadsNotANumber",
     .given = Plain,
     .args = {"-T", "many", "a.txt"},
     .status = 1,
     .err = "~^vantrel: .*threads"},
};

// Joins the fixture with one row of a table. googletest builds a new object for each row, so rows
// do not share a folder and may run in any order or alone.
class TableTest : public ToolTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TableTest, Runs) {
  const Case& c = GetParam();
  ASSERT_FALSE(c.stdoutToNull) << "not a case for this launcher";
  Create(work_, c.given);
  Launch launch;
  launch.args = c.args;
  launch.input = Resolve(c.input);
  if (!c.inputFile.empty()) launch.inputFile = (work_ / c.inputFile).string();
  launch.stdinTerminal = c.terminal & StdinTerminal;
  launch.stdoutTerminal = c.terminal & StdoutTerminal;
  if (c.stdoutToFull) launch.outputFile = "/dev/full";
  launch.stderrTerminal = c.terminal & StderrTerminal;
  launch.terminalInput = c.typed;
  const RunResult result = Run(launch);
  ExpectOutcome(c, {result.status, result.out, result.err, result.terminal}, work_);
}

// Both tables run through the same test body and differ only in the prefix of their test names.
// The lambda makes the row's name the last part, as in Cli/TableTest.Runs/PackSeveral, so within a
// table names must be unique and consist of letters, digits and underscores; googletest rejects
// others.
INSTANTIATE_TEST_SUITE_P(Shared, TableTest, ::testing::ValuesIn(SharedCases()),
                         [](const auto& test) { return std::string(test.param.name); });
INSTANTIATE_TEST_SUITE_P(Cli, TableTest, ::testing::ValuesIn(Cases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Beyond the table ------------------------------------------------------

// The program under the other names it is installed as (links beside it, in
// the build too): unvantrel unpacks, vantrelcat unpacks to standard output;
// the mode asked for still counts.
struct NamedCase {
  const char* program;
  Case c;
};

const NamedCase NamedCases[] = {
    {"unvantrel",
     {.name = "Unpacks",
      .given = {{"a.txt.pak", "@text.pak"}},
      .args = {"a.txt.pak"},
      .changes = {{"a.txt", "@text"}}}},
    {"unvantrel", {.name = "UnpacksAPipe", .out = "@text", .input = "@text.pak"}},
    {"unvantrel",
     {.name = "ListsWithL",
      .given = Packed,
      .args = {"-l", "a.pak"},
      .out = "~^packed +unpacked +ratio +name\n +\\d+ +20000 "}},
    {"unvantrel", {.name = "TestsWithT", .given = Packed, .args = {"-t", "a.pak"}}},
    {"vantrelcat", {.name = "UnpacksToStdout", .given = Packed, .args = {"a.pak"}, .out = "@text"}},
    {"vantrelcat",
     {.name = "KeepsTheInput",
      .given = {{"a.txt.pak", "@text.pak"}},
      .args = {"a.txt.pak"},
      .out = "@text"}},
};

class NamedTest : public ToolTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedTest, Runs) {
  const auto& [program, c] = GetParam();
  Create(work_, c.given);
  Launch launch;
  launch.args = c.args;
  launch.input = Resolve(c.input);
  const RunResult result =
      RunWith((fs::path(VANTREL_TOOL).parent_path() / program).string(), launch);
  ExpectOutcome(c, {result.status, result.out, result.err, result.terminal}, work_);
}

INSTANTIATE_TEST_SUITE_P(Cli, NamedTest, ::testing::ValuesIn(NamedCases), [](const auto& test) {
  return std::string(test.param.program) + "_" + test.param.c.name;
});

// Larger than every buffer of the tool and the library, through pipes both
// ways: the packed bytes are those of the library itself.
TEST_F(ToolTest, LargePipeRoundTrip) {
  const std::string data = Text(6 << 20, 7);
  const std::string packed = Pack(data);

  RunResult pack = Run({}, data);
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_TRUE(pack.out == packed) << "packed " << pack.out.size() << " bytes, want "
                                  << packed.size();

  RunResult unpack = Run({"-d"}, packed);
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  EXPECT_TRUE(unpack.out == data) << "unpacked " << unpack.out.size() << " bytes";

  RunResult toFile = Run({"-o", "big.pak"}, data);
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_TRUE(ReadFile<std::string>(work_ / "big.pak") == packed);

  RunResult test = Run({"-t"}, packed);
  EXPECT_EQ(test.status, 0) << test.err;
}

// Files of the corpus, read in place and never written beside it.
TEST_F(ToolTest, CorpusRoundTrip) {
  VANTREL_NEED_CORPUS();
  const fs::path corpus = vantrel::test::CorpusDir();
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string data = ReadFile<std::string>(entry.path());
    RunResult pack = Run({"-c", entry.path().string()});
    ASSERT_EQ(pack.status, 0) << entry.path() << ": " << pack.err;
    EXPECT_TRUE(pack.out == Pack(data)) << entry.path();
    RunResult unpack = Run({"-d"}, pack.out);
    ASSERT_EQ(unpack.status, 0) << entry.path() << ": " << unpack.err;
    EXPECT_TRUE(unpack.out == data) << entry.path();
  }
  EXPECT_GT(files, 0);
}

// A pipe packed onto a standard output that is a regular file goes straight
// there, header last, with no copy aside; appending output and pipes are
// still spooled. The input holds back half-way: only a stream straight to
// the file has written much of it by then.
TEST_F(ToolTest, PipeToAFileNeedsNoSpool) {
  // Past the 256 KiB a threaded pack reads before it starts, then held back.
  const std::string data = Text(600'000, 4);
  // The bytes that the ways to a plain stream must all deliver; the row with a check value packs
  // its own, as its stream has more to it.
  const std::string packed = Pack(data);
  // One way for a shell to connect standard output. The first row matters most for offsets: the
  // file already holds "abc" when the tool starts, so a header written last must go to offset 3
  // and not to the start of the file.
  struct StdoutCase {
    const char* name;
    const char* shell;  // $0 is the tool; `out` starts as "xyz"
    // Whether the data must be held aside until it is complete. In that case nothing much may
    // reach `out` while the input is paused.
    bool spooled;
    // The whole final content of `out`, including whatever was there before the tool wrote.
    std::string expected;
  } cases[] = {
      {"written over, after other output", "{ printf abc; exec \"$0\" -T4; } > out", false,
       "abc" + packed},
      {"written over from its start", "exec \"$0\" > out", false, packed},
      {"appended: spooled", "exec \"$0\" >> out", true, "xyz" + packed},
      {"through a pipe: spooled", "\"$0\" | cat > out", true, packed},
      // The check value covers the data, and its trailer follows the stream.
      {"with a check value: spooled", "exec \"$0\" --check > out", true,
       Pack(data, vantrel::Encoder::Standard, true)},
  };
  for (const StdoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts `out` back to its three starting bytes for each row. The append row counts on them, as
    // it expects "xyz" in front of the packed data.
    Create(work_, {{"out", "xyz"}});
    Launch launch;
    launch.folder = work_;
    // With sh -c, the first argument after the script becomes $0, so the script can start the tool
    // without the path being quoted into its text.
    launch.args = {"-c", c.shell, VANTREL_TOOL};
    launch.input = data;
    // Lies between the 262,144 bytes that the tool reads before it starts packing and the 600,000
    // bytes of the whole input: work has begun, but the end of the input is not yet known.
    launch.pauseAfter = 400'000;
    launch.pauseFor = std::chrono::milliseconds(800);
    // This test calls RunProgram directly, so the folder, the TMPDIR entry and the check for an
    // empty spool that RunWith would supply are written out here.
    launch.environment.push_back("TMPDIR=" + spool_.string());
    bool streamed = false;
    // Watches `out` from outside while the tool runs. The lambda refers to launch and streamed, so
    // both have to live until the run has ended.
    launch.tick = [&](const RunState& state) {
      std::error_code error;
      // On an error file_size returns the largest possible value, which would pass for a big file;
      // hence the test of error before the size is used.
      const auto size = fs::file_size(work_ / "out", error);
      // Set once and kept: true if `out` grew past 8,000 bytes while no more than the first
      // 400,000 bytes of input had been handed over. The few bytes of "xyz" or "abc" are far below
      // that, so only packed data written early can reach it.
      streamed |= state.inputWritten <= launch.pauseAfter && !error && size > 8'000;
    };
    const RunResult result = RunProgram("/bin/sh", launch);
    EXPECT_EQ(result.status, 0) << result.err;
    // Checks both directions: a row that should stream must have been seen doing so, and a row
    // that should spool must not.
    EXPECT_EQ(streamed, !c.spooled);
    EXPECT_TRUE(Snapshot(work_).at("out") == c.expected);
    EXPECT_TRUE(fs::is_empty(spool_));
  }
}

// A lone large file, and a pipe, are packed on all the threads given, into
// the bytes of one thread.
TEST_F(ToolTest, ThreadsInsideOneFileGiveTheSameBytes) {
  const std::string data = Text(700'000, 21);
  // Packed in this process by the library, so the tool is measured against an outside result and
  // not just against its own single-threaded run.
  const std::string expected = Pack(data);
  for (const char* threads : {"-T1", "-T8", "-T0"}) {
    SCOPED_TRACE(threads);
    // The big.pak of the previous thread count has to go; otherwise the tool would refuse to
    // overwrite it and end with status 1.
    fs::remove_all(work_);
    fs::create_directories(work_);
    Create(work_, {{"big", data}});
    const RunResult file = Run({threads, "big"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(Snapshot(work_).at("big.pak") == expected);
    // The same data without a known size: the tool cannot look ahead at a file length here, yet
    // the split into parts must not show in the result.
    const RunResult pipe = Run({threads, "-c"}, data);
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_TRUE(pipe.out == expected);
  }
}

// Several threads give the files and messages of one thread, in input order.
TEST_F(ToolTest, ThreadsMatchOneThread) {
  // Holds both the files to create and, later, the contents that the round trip is compared with.
  Folder files;
  std::vector<std::string> args = {"-v"};
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Sizes run through 1,000, 38,000, 75,000, 112,000 and 149,000 bytes and start over. f5 with
    // 1,000 bytes follows f4 with 149,000, so with several threads a later job can finish first
    // and its message must wait for its turn.
    files[name] =
        Text(static_cast<std::size_t>(1000 + 37000 * (i % 5)), static_cast<std::uint32_t>(i));
    args.push_back(name);
  }
  // A folder named without -r, which gives a warning among the messages of the files.
  files["dir/x"] = "in a folder";
  // Stands in the way of packing `done`: without -f that is an error, and this content must
  // survive it.
  files["done.pak"] = "old";
  // Index 0 is -v and f0 to f2 follow, so the missing name lands between f2 and f3. The next
  // insertion counts this one already and puts dir between f5 and f6. Messages of failed inputs
  // are thus mixed in with those of good ones, which is where a wrong order would show.
  args.insert(args.begin() + 4, "missing");
  args.insert(args.begin() + 8, "dir");
  args.push_back("done");
  files["done"] = "new";

  // For each thread count, the folder after the run and everything written to standard error.
  std::map<std::string, std::pair<Folder, std::string>> runs;
  for (const char* threads : {"-T1", "-T4", "-T0"}) {
    fs::remove_all(work_);
    fs::create_directories(work_);
    Create(work_, files);
    std::vector<std::string> run = args;
    // The thread option goes in front of a copy, so the three runs differ in nothing else.
    run.insert(run.begin(), threads);
    RunResult result = Run(run);
    // The missing input and the refused overwrite are errors, and an error outranks the warning
    // about the folder, which alone would give 2.
    EXPECT_EQ(result.status, 1) << threads;
    runs[threads] = {Snapshot(work_), result.err};
  }
  // Compares the messages as one string, so order, wording and ratios all have to agree with the
  // single thread.
  EXPECT_EQ(runs["-T4"].second, runs["-T1"].second);
  EXPECT_EQ(runs["-T0"].second, runs["-T1"].second);
  EXPECT_TRUE(runs["-T4"].first == runs["-T1"].first);
  EXPECT_TRUE(runs["-T0"].first == runs["-T1"].first);
  // Ties the result to the library. The comparisons above would also hold if all three runs were
  // wrong in the same way.
  EXPECT_EQ(runs["-T1"].first.at("f3.pak"), Pack(files["f3"]));
  EXPECT_EQ(runs["-T1"].first.at("done.pak"), "old");

  // And back, in parallel, into the same files.
  for (const auto& [name, content] : files) {
    // Matches f0 to f11 only: they have at most three characters, while done, done.pak and dir/x
    // fail one condition or the other. The packed files of the last run stay and are the input of
    // the next step.
    if (name.size() < 4 && name[0] == 'f') fs::remove(work_ / name);
  }
  // done.pak is picked up by the walk as well, and since `done` is still there its output is
  // refused. That one error gives status 1 while the other files must all come back.
  RunResult back = Run({"-d", "-T4", "-r", "."});
  EXPECT_EQ(back.status, 1) << back.err;  // done exists
  const Folder restored = Snapshot(work_);
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i);
    // at() throws if a file was not restored, so a missing one fails the test just as a differing
    // one does.
    EXPECT_TRUE(restored.at(name) == files[name]) << name;
  }
}

// The output gets its input's permission bits and modification time.
TEST_F(ToolTest, CopiesPermissionsAndTime) {
  Create(work_, Plain);
  const fs::path input = work_ / "a.txt";
  // Mode 0640, which a new file would not get under the common umask of 022, so a match cannot
  // come about by chance.
  fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // 400 days in the past, far from the time at which the outputs are written; an output that
  // simply kept its own time would be caught.
  const auto time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(input, time);

  ASSERT_EQ(Run({"a.txt"}).status, 0);
  // Goes from a.txt through a.txt.pak to b.txt, so the second output gets its mode and time from
  // the first. A loss in either step shows in b.txt.
  ASSERT_EQ(Run({"-d", "-o", "b.txt", "a.txt.pak"}).status, 0);
  for (const char* name : {"a.txt.pak", "b.txt"}) {
    EXPECT_EQ(fs::status(work_ / name).permissions(), fs::status(input).permissions()) << name;
    // An exact comparison: the copy must carry the full resolution of the file clock and not just
    // whole seconds.
    EXPECT_EQ(fs::last_write_time(work_ / name), time) << name;
  }
}

// The listing's columns line up whatever the widths of the numbers.
TEST_F(ToolTest, ListingColumnsAlign) {
  // Unpacked sizes of 20,000, 0 and 7,000 bytes give numbers of five, one and four digits, enough
  // to push badly padded columns apart.
  Create(work_, {{"a.pak", "@text.pak"}, {"empty.pak", "@empty.pak"}, {"b.pak", "@other.pak"}});
  for (const char* mode : {"-l", "-lv"}) {
    RunResult result = Run({mode, "a.pak", "empty.pak", "b.pak"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    // Cuts the output at each newline. Text after the last newline would not become a line, so an
    // unfinished last line makes the count below come out short.
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(result.out.substr(start, end - start));
    }
    // The heading, one line for each of the three files, and the total.
    ASSERT_EQ(lines.size(), 5u) << result.out;
    // Numbers end at the same column; the test column and the names begin
    // at the same column.
    const bool tested = std::string(mode) == "-lv";
    // Groups 1 to 3 are the numbers with the blanks before them, group 4 is the test column and
    // group 5 the name. The cells for test and check may be empty, so a line without results still
    // matches. The plain listing has no test column; its empty group 4 keeps the numbering the
    // same for the checks below.
    const std::regex row(tested ? "^( *\\S+)( +\\S+)( +\\S+)  (\\S*) +\\S* +(\\S.*)$"
                                : "^( *\\S+)( +\\S+)( +\\S+)  ()(\\S.*)$");
    // The heading serves as the ruler for all lines. The match keeps iterators into lines[0], so
    // the vector must not change while it is in use.
    std::smatch first;
    ASSERT_TRUE(std::regex_match(lines[0], first, row)) << lines[0];
    for (const auto& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, row)) << line;
      for (int column : {1, 2, 3}) {
        // Numbers are aligned on the right, so it is the end of a group that counts. Its start
        // says nothing, because the group also takes in the padding.
        EXPECT_EQ(m.position(column) + m.length(column),
                  first.position(column) + first.length(column))
            << line;
      }
      EXPECT_EQ(m.position(4), first.position(4)) << line;
      EXPECT_EQ(m.position(5), first.position(5)) << line;
    }
  }
}

// A pipe that stalls for more than a second: progress appears on a terminal
// and is erased at the end, unless switched off.
struct ProgressCase {
  const char* name;
  std::vector<std::string> args;
  // True if the progress line must appear and then be erased; false if the terminal must stay
  // blank.
  bool shown;
};

// googletest finds this through the argument's namespace and shows a case by its name. Without it
// a failure would dump the bytes of the struct.
void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressTest : public ToolTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, OnTerminal) {
  Launch launch;
  launch.args = GetParam().args;
  launch.input = Text(1 << 20, 3);
  launch.pauseAfter = 256 << 10;
  launch.pauseFor = std::chrono::milliseconds(1500);
  launch.stderrTerminal = true;
  const RunResult result = Run(launch);
  ASSERT_EQ(result.status, 0) << result.terminal;
  EXPECT_TRUE(ReadFile<std::string>(work_ / "p.pak") == Pack(launch.input));
  if (GetParam().shown) {
    EXPECT_TRUE(Matches(result.terminal, "~\\r[0-9. ]+MB  [0-9.]+ MB/s")) << Shown(result.terminal);
    EXPECT_TRUE(Matches(result.terminal, "~\\r +\\r$")) << Shown(result.terminal);
  } else {
    EXPECT_EQ(result.terminal, "");
  }
}

// All three name an output file, as the packed data would otherwise go to standard output. They
// differ only in what they say about progress.
const ProgressCase ProgressCases[] = {
    {"Auto", {"-o", "p.pak"}, true},
    {"Off", {"--no-progress", "-o", "p.pak"}, false},
    {"Quiet", {"-q", "-o", "p.pak"}, false},
};
INSTANTIATE_TEST_SUITE_P(Cli, ProgressTest, ::testing::ValuesIn(ProgressCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A pipe that must be copied aside before it is packed (here: to a file)
// is gone over twice, but its total is the input's bytes.
TEST_F(ToolTest, ProgressOfACopiedPipeTotalsTheInput) {
  std::string input = Text(1 << 20, 6);
  while (input.size() < (32u << 20)) input += input;
  Launch launch;
  launch.args = {"-9", "--progress", "-o", "p.pak"};
  launch.input = input;
  const RunResult result = Run(launch);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::regex total(" MB of ([0-9.]+) MB");
  int lines = 0;
  for (auto it = std::sregex_iterator(result.err.begin(), result.err.end(), total);
       it != std::sregex_iterator(); ++it, ++lines) {
    EXPECT_EQ((*it)[1].str(), "33.6") << Shown(result.err);
  }
  EXPECT_GT(lines, 0) << "no line with a total: " << Shown(result.err);
}

// A signal in the middle of a large file: the unfinished output goes, an
// existing one keeps its content, and the tool ends by that signal, as the
// shell expects.
struct SignalCase {
  const char* name;
  std::vector<std::string> args;
  int signal;
  // When true, no file named big is made and the arguments do not mention one.
  bool pipeInput;  // the large data comes through standard input
  // Files made in addition to big, such as an older output that must keep its content.
  Folder given;
  // Zero sends no second signal. When set, either of the two may be the one the tool ends by.
  int second = 0;  // another signal right after the first
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalTest : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

// Whether process `pid` holds an output open in `folder`: one without a name
// yet (O_TMPFILE) shows in /proc as "#<inode>" there. A named temporary
// output is seen in the folder itself.
bool WritesNamelessInto(pid_t pid, const fs::path& folder) {
  std::error_code error;
  const std::string prefix = (folder / "#").string();
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(fd.path(), linkError).string();
    if (!linkError && target.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

TEST_P(SignalTest, LeavesNothingBehind) {
  const SignalCase& c = GetParam();
  // About 64 MiB that packs well: seconds of work at the codec's speed.
  std::string big = Text(1 << 20, 5);
  while (big.size() < (64u << 20)) big += big;
  if (!c.pipeInput) WriteFile(work_ / "big", big);
  Create(work_, c.given);
  const Folder before = Snapshot(work_);

  // SIGQUIT dumps core by default: none in the folder compared.
  struct rlimit core {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit noCore = {0, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  struct RestoreCore {
    rlimit limit;
    ~RestoreCore() { ::setrlimit(RLIMIT_CORE, &limit); }
  } restore{core};

  Launch launch;
  launch.args = c.args;
  if (c.pipeInput) launch.input = big;
  bool sent = false;
  launch.tick = [&](const RunState& state) {
    // Once the work is well under way: a temporary output exists, named or
    // not, or a good part of the input went in, or output came out.
    bool started = state.inputWritten >= (8u << 20) || state.outputRead > 0 ||
                   WritesNamelessInto(state.pid, work_);
    for (const auto& entry : fs::directory_iterator(work_)) {
      started = started || entry.path().filename().string().front() == '.';
    }
    if (!sent && started && state.elapsed > std::chrono::milliseconds(200)) {
      ::kill(state.pid, c.signal);
      if (c.second) ::kill(state.pid, c.second);
      sent = true;
    }
  };
  const RunResult result = Run(launch);
  ASSERT_TRUE(sent) << "the work ended before the signal: " << result.err;
  EXPECT_TRUE(result.killed) << "the tool should end by the signal once it cleaned up";
  if (!c.second) {
    EXPECT_EQ(result.status, 128 + c.signal) << result.err;
  }
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Snapshot(work_) == before) << "files changed or left behind";
}

const SignalCase SignalCases[] = {
    {"InterruptPackingFile", {"big"}, SIGINT, false, {}},
    {"TerminatePackingOverExisting", {"-f", "big"}, SIGTERM, false, {{"big.pak", "old"}}},
    {"InterruptPackingPipeToFile", {"-o", "out.pak"}, SIGINT, true, {}},
    {"TerminatePackingToStdout", {"-c", "big"}, SIGTERM, false, {}},
    {"InterruptSeveralThreads", {"-T2", "big", "big2"}, SIGINT, false, {{"big2", "@hardlink:big"}}},
    {"HangUpPacking", {"big"}, SIGHUP, false, {}},
    {"FileSizeLimitPacking", {"big"}, SIGXFSZ, false, {}},
    {"CpuLimitPackingPipe", {"-o", "out.pak"}, SIGXCPU, true, {}},
    {"SecondSignalDuringCleanUp",
     {"-T2", "big", "big2"},
     SIGTERM,
     false,
     {{"big2", "@hardlink:big"}},
     SIGINT},
    // Every signal that ends a process by default, not only the usual ones.
    {"QuitPackingFile", {"big"}, SIGQUIT, false, {}},
    {"UserSignalSeveralThreads",
     {"-T2", "big", "big2"},
     SIGUSR1,
     false,
     {{"big2", "@hardlink:big"}}},
    {"AlarmPackingPipeToFile", {"-o", "out.pak"}, SIGALRM, true, {}},
    {"RealTimeSignalPackingOverExisting", {"-f", "big"}, SIGRTMIN + 1, false, {{"big.pak", "old"}}},
    {"SecondOfOtherKinds",
     {"-T2", "big", "big2"},
     SIGUSR2,
     false,
     {{"big2", "@hardlink:big"}},
     SIGALRM},
};
INSTANTIATE_TEST_SUITE_P(Cli, SignalTest, ::testing::ValuesIn(SignalCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A packed file on standard input followed by bytes that never end: the
// first signal stops the reading of what follows the stream, as it stops
// the coding.
TEST_F(ToolTest, SignalEndsTheReadingAfterTheStream) {
  const std::string packed = Pack(Text(100'000, 2));
  const std::vector<std::string> commands[] = {{"-d", "-o", "y"}, {"-t"}, {"-d", "-c"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const Folder before = Snapshot(work_);
    Launch launch;
    launch.args = args;
    launch.input = packed;
    launch.endlessInput = true;
    launch.timeout = std::chrono::seconds(30);
    bool sent = false;
    launch.tick = [&](const RunState& state) {
      if (!sent && state.inputWritten > packed.size() + (4u << 20)) {
        ::kill(state.pid, SIGTERM);
        sent = true;
      }
    };
    const RunResult result = Run(launch);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(result.timedOut) << "the signal was ignored";
    EXPECT_TRUE(result.killed);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(Snapshot(work_) == before) << "files changed or left behind";
  }
}

// ---- Hostile files and races -----------------------------------------------

// Names swapped at exactly the worst moment, through the seams of the tool's
// test build: a shell command run with the path as $1 when an input is about
// to be opened, or when its output is in place and it is about to be removed.
struct RaceCase {
  // Also the last part of the test's name.
  const char* name;
  Folder given;
  std::vector<std::string> args;
  // Complete environment entries for the build with seams. The commands use paths relative to
  // work_.
  std::vector<std::string> seams;  // VANTREL_SEAM_...=command
  int status;
  // Compared through Matches, so it is the exact text unless it starts with ~, which marks a
  // regular expression as in the table.
  std::string err;
  // Only the names listed are looked at; other entries of the folder are not checked, unlike in
  // SignalTest.
  Folder after;  // what these names hold at the end (Gone: nothing)
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.name;
}

class RaceTest : public ToolTest, public ::testing::WithParamInterface<RaceCase> {};

// Lets the seam command change the tree in the middle of a run and then checks status, messages
// and the names that matter. The test knows nothing of the command itself; all of that is in the
// row.
TEST_P(RaceTest, SwappedNamesAreNeverFollowed) {
  const RaceCase& c = GetParam();
  Create(work_, c.given);
  Launch launch;
  launch.args = c.args;
  // Set before RunWith adds TMPDIR, so the seam entries and the spool folder both reach the tool.
  launch.environment = c.seams;
  const RunResult result = RunWith(VANTREL_SEAM_TOOL, launch);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(Matches(result.err, c.err));
  // Links appear in a snapshot as "@link:" and their target, without being followed. A row can
  // therefore tell a link still in place from a file that took its place.
  const Folder actual = Snapshot(work_);
  for (const auto& [name, what] : c.after) {
    const auto it = actual.find(name);
    // Comes first, because for such a name being absent is the right outcome; for the others below
    // it is a failure.
    if (what == Gone) {
      EXPECT_TRUE(it == actual.end()) << name << " should be gone";
    } else if (it == actual.end()) {
      // Records the failure and goes on, so that one missing file does not hide the state of the
      // others.
      ADD_FAILURE() << name << ": missing";
    } else {
      EXPECT_TRUE(Matches(it->second, what)) << name;
    }
  }
}

// Four small inputs for the rows in which fewer threads start than were asked for: all four
// outputs must still be made, whichever thread does the work.
const Folder FourFiles = {{"d/a", "@text"}, {"d/b", "@other"}, {"d/c", "c"}, {"d/e", "e"}};

// A tree whose folder t/d is swapped for a link to `outside`, which holds a
// file of the same name: the job works in the folder the walk held, now
// t/moved, and nothing outside changes.
const Folder SwapTree = {
    {"t/a", "@text"}, {"t/d/x", "@other"}, {"t/e", "e"}, {"outside/x", "keep me"}};
// The seam that swaps the folder when the job of `file` is about to open it.
std::string SwapFolderAt(const std::string& file) {
  return "VANTREL_SEAM_OPEN=case \"$1\" in " + file +
         ") mv t/d t/moved && ln -s ../outside t/d;; esac";
}

const char* const LinkSkipped =
    "vantrel: t/d: is a symbolic link -- skipped; use -f to follow it\n";

// `entered`: the walk was in t/d before the swap, and its job goes on there.
Folder SwappedAfter(bool removes, bool entered) {
  return {{"outside/x", "keep me"},
          {"outside/x.pak", Gone},
          {"t/moved/x", removes && entered ? Gone : "@other"},
          {"t/moved/x.pak", entered ? "@other.pak" : Gone},
          {"t/a.pak", "@text.pak"},
          {"t/e.pak", Pack("e")},
          {"t/a", removes ? Gone : "@text"},
          {"t/e", removes ? Gone : "e"}};
}

// A tree whose folder t/sub trades places with t/link, a link to `outside`,
// in one step (RENAME_EXCHANGE), through the seam `point` of `file`'s job.
// The file's second name outside passes the check of the input's identity
// when it is opened there.
const Folder ExchangeTree = {{"t/sub/f.pak", "@text.pak"},
                             {"t/link", "@link:../outside"},
                             {"outside/f", "root's"},
                             {"outside/f.pak", "@hardlink:t/sub/f.pak"}};
std::string Exchange() {
  return std::string("EXCHANGE=") + VANTREL_EXCHANGE;
}
std::string ExchangeAt(const std::string& point, const std::string& file) {
  return "VANTREL_SEAM_" + point + "=case \"$1\" in " + file +
         ") \"$EXCHANGE\" t/sub t/link;; esac";
}
// The output is in the folder that was planned, whatever its name is now.
Folder ExchangedAfter(bool removed) {
  return {{"outside/f", "root's"},
          {"t/link/f", "@text"},
          {"t/link/f.pak", removed ? Gone : "@text.pak"},
          {"t/sub", "@link:../outside"}};
}

const RaceCase RaceCases[] = {
    {"LinkPlantedAtOutputAfterPlanning",
     {{"t/x.pak", "@text.pak"}, {"t/y.pak", "@other.pak"}, {"victim", "v"}},
     {"-d", "-r", "-T2", "t"},
     {"VANTREL_SEAM_OPEN=case \"$1\" in *x.pak) ln -s ../victim t/x;; esac"},
     1,
     "vantrel: t/x: already exists; use -f to overwrite\n",
     {{"victim", "v"}, {"t/x", "@link:../victim"}, {"t/y", "@other"}}},
    {"LinkPlantedAtOutputAfterPlanningForced",
     {{"t/x.pak", "@text.pak"}, {"victim", "v"}},
     {"-d", "-f", "t/x.pak"},
     {"VANTREL_SEAM_OPEN=ln -s ../victim t/x"},
     0,
     "",
     {{"victim", "v"}, {"t/x", "@text"}}},
    {"InputSwappedForALink",
     {{"d/a.txt", "@text"}, {"d/b.txt", "@other"}, {"private", "secret"}},
     {"-r", "-T2", "d"},
     {"VANTREL_SEAM_OPEN=case \"$1\" in */a.txt) rm \"$1\"; ln -s ../private \"$1\";; esac"},
     1,
     "vantrel: d/a.txt: is a symbolic link\n",
     {{"d/a.txt.pak", Gone}, {"d/b.txt.pak", "@other.pak"}}},
    {"InputSwappedForAnotherFile",
     {{"d/a.txt", "@text"}, {"private", "secret"}},
     {"-r", "d"},
     {"VANTREL_SEAM_OPEN=cp private \"$1.new\" && mv \"$1.new\" \"$1\""},
     1,
     "vantrel: d/a.txt: file was replaced since it was chosen\n",
     {{"d/a.txt.pak", Gone}}},
    {"InputSwappedBeforeItIsReadToStdout",
     {{"a.txt", "@text"}, {"private", "secret"}},
     {"-c", "a.txt"},
     {"VANTREL_SEAM_OPEN=rm a.txt && ln -s private a.txt"},
     1,
     "vantrel: a.txt: is a symbolic link\n",
     {}},
    {"FolderSwappedBeforeRemoval",
     {{"t/d/a.txt", "@text"}, {"outside/d/a.txt", "keep me"}},
     {"-r", "--rm", "t"},
     {"VANTREL_SEAM_REMOVE=mv t/d t/moved && ln -s ../outside/d t/d"},
     0,
     "",
     {{"outside/d/a.txt", "keep me"}, {"t/moved/a.txt", Gone}, {"t/moved/a.txt.pak", "@text.pak"}}},
    // A folder of the walked tree swapped for a link to one outside it after
    // the walk: with -T1 while an earlier file is worked on (before the walk
    // reaches the folder, which it then finds to be a link and skips), with
    // -T4 just before that file's own job opens it, which then works in the
    // folder the walk held.
    {"FolderSwappedAfterTheWalkRemoving",
     SwapTree,
     {"-r", "--rm", "-T1", "t"},
     {SwapFolderAt("t/a")},
     2,
     LinkSkipped,
     SwappedAfter(true, false)},
    {"FolderSwappedAfterTheWalk",
     SwapTree,
     {"-r", "-T1", "t"},
     {SwapFolderAt("t/a")},
     2,
     LinkSkipped,
     SwappedAfter(false, false)},
    {"FolderSwappedAfterTheWalkRemovingOnFourThreads",
     SwapTree,
     {"-r", "--rm", "-T4", "t"},
     {SwapFolderAt("t/d/x")},
     0,
     "",
     SwappedAfter(true, true)},
    {"FolderSwappedAfterTheWalkOnFourThreads",
     SwapTree,
     {"-r", "-T4", "t"},
     {SwapFolderAt("t/d/x")},
     0,
     "",
     SwappedAfter(false, true)},
    {"InputSwappedBeforeRemoval",
     {{"a.txt", "@text"}, {"other", "other"}},
     {"--rm", "a.txt"},
     {"VANTREL_SEAM_REMOVE=mv other a.txt"},
     1,
     "vantrel: a.txt: was replaced while it was read -- not removed\n",
     {{"a.txt", "other"}, {"a.txt.pak", "@text.pak"}}},
    // A folder exchanged with a link to one outside the tree in one step,
    // at the worst moments: once its file's job has been planned, and once
    // the job's ends are open, just before the library reads and writes.
    // The job goes on in the folder it was planned in, now at t/link.
    {"FolderExchangedBeforeUnpackingTheTree",
     ExchangeTree,
     {"-d", "-r", "t"},
     {ExchangeAt("OPEN", "t/sub/f.pak"), Exchange()},
     0,
     "",
     ExchangedAfter(false)},
    {"FolderExchangedBeforeUnpackingTheTreeForced",
     ExchangeTree,
     {"-d", "-r", "-f", "t"},
     {ExchangeAt("CODE", "t/sub/f.pak"), Exchange()},
     0,
     "",
     ExchangedAfter(false)},
    {"FolderExchangedBeforeUnpackingANamedFile",
     ExchangeTree,
     {"-d", "-f", "t/sub/f.pak"},
     {ExchangeAt("CODE", "t/sub/f.pak"), Exchange()},
     0,
     "",
     ExchangedAfter(false)},
    {"FolderExchangedBeforePackingAndRemoving",
     {{"t/sub/a.txt", "@text"},
      {"t/link", "@link:../outside"},
      {"outside/f", "root's"},
      {"outside/a.txt", "@hardlink:t/sub/a.txt"}},
     {"--rm", "-f", "t/sub/a.txt"},
     {ExchangeAt("CODE", "t/sub/a.txt"), Exchange()},
     0,
     "",
     {{"outside/f", "root's"},
      {"outside/a.txt.pak", Gone},
      {"outside/a.txt", "@text"},
      {"t/link/a.txt", Gone},
      {"t/link/a.txt.pak", "@text.pak"},
      {"t/sub", "@link:../outside"}}},
    // A pipe -o names, whose folder is exchanged with a link before the job
    // opens it: the pipe is written into, never a file at its name outside.
    {"FolderOfAPipeOutputExchanged",
     {{"a.txt", "@text"},
      {"t/sub/pipe", Fifo},
      {"t/link", "@link:../outside"},
      {"outside/pipe", "root's"}},
     {"-o", "t/sub/pipe", "a.txt"},
     {"VANTREL_SEAM_OPEN=\"$EXCHANGE\" t/sub t/link && "
      "{ cat t/link/pipe >/dev/null 2>&1 </dev/null & }",
      Exchange()},
     0,
     "",
     {{"outside/pipe", "root's"}, {"t/link/pipe", Fifo}, {"a.txt", "@text"}}},
    // A link the walk listed becomes a folder before the walk reaches it,
    // and a folder it listed becomes a link: neither is entered.
    {"LinkAndFolderExchangedDuringTheWalk",
     {{"t/a", "@text"},
      {"t/l", "@link:../private"},
      {"t/x/inner", "@other"},
      {"private/secret", "secret"}},
     {"-r", "-T1", "t"},
     {"VANTREL_SEAM_OPEN=case \"$1\" in t/a) \"$EXCHANGE\" t/l t/x;; esac", Exchange()},
     2,
     "vantrel: t/l: is a symbolic link -- skipped; use -f to follow it\n"
     "vantrel: t/x: is a symbolic link -- skipped; use -f to follow it\n",
     {{"t/a.pak", "@text.pak"},
      {"t/l/inner", "@other"},
      {"t/l/inner.pak", Gone},
      {"private/secret", "secret"},
      {"private/secret.pak", Gone}}},
    {"NoThreadCanStart",
     FourFiles,
     {"-r", "-T4", "d"},
     {"VANTREL_SEAM_THREADS=0"},
     0,
     "",
     {{"d/a.pak", "@text.pak"},
      {"d/b.pak", "@other.pak"},
      {"d/c.pak", Pack("c")},
      {"d/e.pak", Pack("e")}}},
    {"OneThreadOfFourStarts",
     FourFiles,
     {"-r", "-T4", "d"},
     {"VANTREL_SEAM_THREADS=1"},
     0,
     "",
     {{"d/a.pak", "@text.pak"},
      {"d/b.pak", "@other.pak"},
      {"d/c.pak", Pack("c")},
      {"d/e.pak", Pack("e")}}},
};
INSTANTIATE_TEST_SUITE_P(Cli, RaceTest, ::testing::ValuesIn(RaceCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A tree far deeper than the descriptors the tool may hold: every file is
// packed, on one thread and on several, in memory and descriptors that do
// not grow with the depth.
TEST_F(ToolTest, DeepTreeUnderALowDescriptorLimit) {
  constexpr int Depth = 1000;
  fs::path here = work_ / "t";
  std::vector<fs::path> files;
  for (int level = 0; level < Depth; ++level) {
    fs::create_directory(here);  // one level at a time: long paths defeat create_directories
    if (level % 100 == 99) files.push_back(here / "f");
    here /= "d";
  }
  const std::string text = Text(1000, 1);
  for (const fs::path& file : files) WriteFile(file, text);
  // Packed on one thread, then unpacked on four, each time removing the input.
  for (const bool unpack : {false, true}) {
    SCOPED_TRACE(unpack ? "unpacking" : "packing");
    Launch launch;
    launch.args = {unpack ? "-dr" : "-r", "--rm", unpack ? "-T4" : "-T1", "t"};
    launch.openFiles = 64;
    const RunResult result = Run(launch);
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 300);
    for (const fs::path& file : files) {
      EXPECT_EQ(fs::exists(file), unpack);
      EXPECT_EQ(fs::exists(file.string() + ".pak"), !unpack);
    }
  }
  EXPECT_EQ(ReadFile<std::string>(files.back()), text);
}

// With --sync every folder that got outputs is flushed once, after all its
// outputs are in place: the seam logs the folder and the packed files it
// holds by then.
TEST_F(ToolTest, SyncFlushesEachOutputFolderOnceAtTheEnd) {
  struct SyncCase {
    const char* name;
    Folder given;
    std::vector<std::string> args;
    // The expected log, one line for each flush: the folder and how many .pak files it held at
    // that moment.
    std::string flushed;
  } cases[] = {
      {"a walk over two folders",
       {{"d/a", "@text"}, {"d/b", "@other"}, {"d/c", "c"}, {"e/x", "x"}},
       {"--sync", "-r", "-T2", "d", "e"},
       "d 3\ne 1\n"},
      {"an output named elsewhere",
       {{"a.txt", "@text"}, {"out/keep", "k"}},
       {"--sync", "-o", "out/x.pak", "a.txt"},
       "out 1\n"},
  };
  // Both rows use the same work folder, so it is emptied first; outputs of the first row would be
  // in the way of a correct count.
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    Create(work_, c.given);
    Launch launch;
    launch.args = c.args;
    // Appends one line for each flush. A folder flushed twice gives two lines, and one flushed too
    // early gives a smaller number, such as "d 2" in place of "d 3". The log lies one level up, so
    // it does not count as content of work_.
    launch.environment = {
        "VANTREL_SEAM_SYNC=printf '%s %s\\n' \"$1\" $(ls \"$1\" | grep -c '\\.pak$') >> "
        "../flushed"};
    const RunResult result = RunWith(VANTREL_SEAM_TOOL, launch);
    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream log(base_ / "flushed");
    // Compares the whole log, so the order of the folders counts too. If no flush took place, the
    // file is missing and the string read is empty, which fails as it should.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), c.flushed);
    // Clearing work_ does not reach this file, and since the command appends, the next row would
    // otherwise see the lines of this one.
    fs::remove(base_ / "flushed");
  }
}

// -o /dev/stdout is the descriptor itself: a log that standard output appends
// to keeps its earlier lines.
TEST_F(ToolTest, DescriptorOutputAppendsToRedirectedFile) {
  Create(work_, {{"a.txt", "@text"}, {"a.pak", "@text.pak"}, {"log", "earlier\n"}});
  for (const char* command :
       {"\"$0\" -o /dev/stdout a.txt >> log", "\"$0\" -d -o - a.pak >> log"}) {
    Launch launch;
    launch.args = {"-c", command, VANTREL_TOOL};
    const RunResult result = RunWith("/bin/sh", launch);
    EXPECT_EQ(result.status, 0) << command << ": " << result.err;
  }
  EXPECT_TRUE(ReadFile<std::string>(work_ / "log") ==
              "earlier\n" + Resolve("@text.pak") + Resolve("@text"));
  EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "the link itself must stay";
}

// A background job of a script starts with SIGINT ignored (nohup: SIGHUP);
// it must not be the one signal that stops it. Nor is SIGTERM, when ignored.
TEST_F(ToolTest, InheritedIgnoredSignalsStayIgnored) {
  std::string big = Text(1 << 20, 5);
  while (big.size() < (16u << 20)) big += big;
  WriteFile(work_ / "big", big);
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    fs::remove(work_ / "big.pak");
    Launch launch;
    launch.args = {"big"};
    launch.ignoredSignals = {signal};
    bool sent = false;
    launch.tick = [&](const RunState& state) {
      if (!sent && state.elapsed > std::chrono::milliseconds(100)) {
        ::kill(state.pid, signal);
        sent = true;
      }
    };
    const RunResult result = Run(launch);
    EXPECT_FALSE(result.killed);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(work_ / "big.pak"));
  }
}

// A reader that stops early (| head) ends the tool without a word.
TEST_F(ToolTest, ReaderThatStopsEarlyEndsItQuietly) {
  // 8 MiB of unpacked data is far more than a pipe takes in, so the tool is certain to write again
  // after the reader has gone.
  WriteFile(work_ / "big.pak", Pack(Text(8 << 20, 9)));
  Launch launch;
  launch.args = {"-dc", "big.pak"};
  // The launcher closes its end after 1,000 bytes. The kill that follows is expected, and RunWith
  // lets it pass for that reason.
  launch.closeOutputAfter = 1000;
  const RunResult result = Run(launch);
  EXPECT_TRUE(result.killed);
  // SIGPIPE is 13 on Linux, so the status is 141, the same as for other tools in a pipeline.
  EXPECT_EQ(result.status, 128 + SIGPIPE);
  EXPECT_EQ(result.err, "");
}

// A caller that ignores SIGPIPE asks for a write error instead: said once,
// however many inputs were still to go, and nothing left behind.
TEST_F(ToolTest, ReaderThatStopsEarlyWithSigpipeIgnoredIsAnError) {
  WriteFile(work_ / "big.pak", Pack(Text(8 << 20, 9)));
  const Folder before = Snapshot(work_);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-dc", "big.pak"}, {"-dc", "big.pak", "big.pak"}}) {
    SCOPED_TRACE(args.size());
    Launch launch;
    launch.args = args;
    launch.closeOutputAfter = 1000;
    launch.ignoredSignals = {SIGPIPE};
    const RunResult result = Run(launch);
    EXPECT_FALSE(result.killed);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vantrel: (stdout): Broken pipe\n");
    EXPECT_TRUE(Snapshot(work_) == before) << "files changed or left behind";
  }
}

// Whether a user other than the owner may run `program`: every folder on its
// way lets others through. Not so for a build under root's home, or under a
// folder made by mktemp -d.
bool OthersCanRun(const fs::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  for (fs::path folder = fs::absolute(program).parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
}

// Hopeless outputs are refused before the input is read: a pipe's data is
// not even taken.
TEST_F(ToolTest, HopelessOutputFailsBeforeReadingTheInput) {
  struct Hopeless {
    const char* name;
    std::string output;
    unsigned user;
    std::string err;
  };
  const Hopeless cases[] = {
      {"NameTooLong", std::string(300, 'n'), 0,
       "vantrel: " + std::string(300, 'n') + ": File name too long\n"},
      {"FolderNotWritable", "locked/out.pak", 65534,
       "vantrel: locked/out.pak: Permission denied\n"},
  };
  fs::create_directory(work_ / "locked");
  fs::permissions(work_ / "locked", fs::perms(0555));
  fs::permissions(base_, fs::perms(0755));
  fs::permissions(spool_, fs::perms(0777));
  const std::string input = Text(8 << 20, 4);
  for (const Hopeless& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.user != 0 && ::geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: needs root to run as another user\n", c.name);
      continue;
    }
    if (c.user != 0 && !OthersCanRun(VANTREL_TOOL)) {
      std::printf(
          "[ SKIPPED  ] %s: other users cannot reach %s (a folder on the way is closed to them)\n",
          c.name, VANTREL_TOOL);
      continue;
    }
    Launch launch;
    launch.args = {"-o", c.output};
    launch.input = input;
    launch.user = c.user;
    const RunResult result = Run(launch);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_LT(result.inputWritten, input.size()) << "the input was read first";
  }
}

// Root unpacking or packing other users' files: no set-user-ID program, no
// copy handed to whoever planted the output.
TEST_F(ToolTest, OwnersAndModesAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // secret.pak is the planted output: it exists before root packs `secret` over it and belongs to
  // somebody else.
  Create(work_, {{"tool.pak", "@text.pak"}, {"secret", "@other"}, {"secret.pak", ""}});
  // The owner is changed before the mode, because chown can clear the set-user-ID and set-group-ID
  // bits and 06755 would not last. The owner's number is used for the group too.
  const auto set = [&](const char* name, mode_t mode, uid_t owner) {
    ASSERT_EQ(::chown((work_ / name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod((work_ / name).c_str(), mode), 0);
  };
  set("tool.pak", 06755, 65534);
  set("secret", 0600, 0);
  set("secret.pak", 0666, 65534);
  ASSERT_EQ(Run({"-d", "tool.pak"}).status, 0);
  // Needs -f because secret.pak is there already; the point is whether it is replaced or written
  // into.
  ASSERT_EQ(Run({"-f", "secret"}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat((work_ / "tool").c_str(), &st), 0);
  // The mask 07777 keeps the special bits visible. 06755 at the source must become plain 0755,
  // whereas a mask of 0777 would hide a bit that was copied.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-user-ID or set-group-ID bit";
  EXPECT_EQ(st.st_uid, 65534u) << "root gives the source's owner, as gzip does";
  ASSERT_EQ(::stat((work_ / "secret.pak").c_str(), &st), 0);
  // Had the tool written into the existing file, it would still belong to user 65534 and have mode
  // 0666, so that user could read the packed secret.
  EXPECT_EQ(st.st_uid, 0u) << "not the planted file's owner";
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the source's mode";
}

// The man page describes every option that --help lists.
TEST_F(ToolTest, ManPageCoversHelp) {
  const RunResult help = Run({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string page = ReadFile<std::string>(VANTREL_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << VANTREL_MAN_PAGE;
  // The man page's option headings: the line after each ".TP".
  std::vector<std::string> headings;
  for (std::size_t at = 0; (at = page.find(".TP\n", at)) != std::string::npos;) {
    at += 4;
    headings.push_back(page.substr(at, page.find('\n', at) - at));
  }
  int seen = 0;
  const std::regex optionLine("^  (-[^ ]+)");
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, optionLine)) continue;
    std::istringstream names(m[1].str());
    for (std::string name; std::getline(names, name, ',');) {
      std::string roff;
      for (char ch : name) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
      const bool described = std::any_of(headings.begin(), headings.end(), [&](const auto& h) {
        std::string words = h;
        std::replace_if(
            words.begin(), words.end(), [](char ch) { return ch == '"' || ch == ','; }, ' ');
        std::istringstream tokens(words);
        for (std::string token; tokens >> token;) {
          if (token == roff) return true;
        }
        return false;
      });
      EXPECT_TRUE(described) << name << " is not described in the man page";
      ++seen;
    }
  }
  EXPECT_GT(seen, 20);
}

}  // namespace
