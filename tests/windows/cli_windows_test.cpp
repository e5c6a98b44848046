// The Windows build of `vantrel`, run through CreateProcessW in a fresh folder
// per case, with its standard streams on files, pipes or NUL: the launcher of
// the tool's table (tests/cli/tool_table.h) on Windows. It runs the rows that
// hold on every system, and rows of its own for what is Windows' own (UTF-16
// command lines, NUL, case-blind names, backslashes, Ctrl-Break). The rows
// for POSIX alone run on Linux (tests/cli/cli_test.cpp).
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tool_table.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;  // the table: Case, Folder, Resolve, ...

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// ---- Running the tool ------------------------------------------------------

// One argument as CommandLineToArgvW reads it back: as it is, as cmd.exe
// passes a word (wildcards too), unless it needs quotes, then quoted, with
// the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

fs::path ToolPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path() / L"vantrel.exe";
}

// Opens a file as a handle that a child can inherit.
HANDLE Inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Launch {
  std::vector<std::string> args;  // UTF-8, without the program
  fs::path folder;
  fs::path stdinFile;        // standard input from this file; NUL when empty...
  bool stdinPipe = false;    // ...or from a pipe that `during` writes and closes
  bool stdoutToNul = false;  // standard output on the NUL device
  // Or on a file that holds this before the run, the tool's handle placed at
  // `stdoutAt`, and opened only to append when `stdoutAppends`.
  std::string stdoutHolds;
  LONGLONG stdoutAt = 0;
  bool stdoutAppends = false;
  DWORD creationFlags = 0;
  std::function<void(HANDLE process, HANDLE input)> during;
};

struct RunResult {
  DWORD status = 0xFFFFFFFF;
  bool timedOut = false;
  std::string out;
  std::string err;
};

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset(HANDLE handle) {
    if (ok()) CloseHandle(handle_);
    handle_ = handle;
  }
  void Close() { Reset(INVALID_HANDLE_VALUE); }
  HANDLE* out() { return &handle_; }

 private:
  HANDLE handle_;
};

RunResult RunTool(const Launch& launch, const fs::path& scratch) {
  const fs::path outPath = scratch / L"stdout";
  const fs::path errPath = scratch / L"stderr";
  RunResult result;
  {
    Handle in;
    Handle inWrite;
    if (launch.stdinPipe) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      if (!CreatePipe(in.out(), inWrite.out(), &inherit, 0)) return result;
      SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0);
    } else {
      in.Reset(Inheritable(launch.stdinFile.empty() ? fs::path(L"NUL") : launch.stdinFile,
                           GENERIC_READ, OPEN_EXISTING));
    }
    Handle out;
    if (launch.stdoutToNul) {
      out.Reset(Inheritable(L"NUL", GENERIC_WRITE, CREATE_ALWAYS));
    } else {
      {
        Handle fresh(Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS));
        DWORD written = 0;
        if (!fresh.ok() ||
            !WriteFile(fresh.get(), launch.stdoutHolds.data(),
                       static_cast<DWORD>(launch.stdoutHolds.size()), &written, nullptr)) {
          return result;
        }
      }
      const DWORD access = launch.stdoutAppends
                               ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE
                               : GENERIC_WRITE;
      out.Reset(Inheritable(outPath, access, OPEN_EXISTING));
      LARGE_INTEGER at;
      at.QuadPart = launch.stdoutAt;
      if (out.ok() && !SetFilePointerEx(out.get(), at, nullptr, FILE_BEGIN)) return result;
    }
    Handle err(Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS));
    if (!in.ok() || !out.ok() || !err.ok()) return result;

    std::wstring commandLine = Quoted(ToolPath().wstring());
    for (const std::string& arg : launch.args) commandLine += L" " + Quoted(PathOf(arg).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(ToolPath().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        launch.creationFlags, nullptr, launch.folder.c_str(), &startup, &process)) {
      ADD_FAILURE() << "cannot start " << Utf8(ToolPath()) << ": " << GetLastError();
      return result;
    }
    Handle processHandle(process.hProcess);
    CloseHandle(process.hThread);
    in.Close();  // the child has its own copies
    out.Close();
    err.Close();
    if (launch.during) launch.during(processHandle.get(), inWrite.get());
    inWrite.Close();
    if (WaitForSingleObject(processHandle.get(), 30000) != WAIT_OBJECT_0) {
      result.timedOut = true;
      TerminateProcess(processHandle.get(), 255);
      WaitForSingleObject(processHandle.get(), INFINITE);
    }
    GetExitCodeProcess(processHandle.get(), &result.status);
  }
  // Output sent to NUL leaves no file to read.
  if (!launch.stdoutToNul) result.out = vantrel::test::ReadFile<std::string>(outPath);
  result.err = vantrel::test::ReadFile<std::string>(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

void WriteAll(HANDLE handle, const std::string& data) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  ASSERT_EQ(written, data.size());
}

// ---- Fixture ---------------------------------------------------------------

// The case's folder, and a private temporary folder (TMP) that must be empty
// again after each run: spooled pipes never outlive it.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::temp_directory_path() / (std::string("vantrel-cli-") + info->name() + "-" +
                                         std::to_string(GetCurrentProcessId()));
    fs::remove_all(base_);
    work_ = base_ / L"work";
    spool_ = base_ / L"tmp";
    fs::create_directories(work_);
    fs::create_directories(spool_);
    wchar_t saved[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    savedTmp_ = n > 0 && n < MAX_PATH ? std::wstring(saved, n) : L"";
    SetEnvironmentVariableW(L"TMP", spool_.c_str());  // inherited by the tool
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  RunResult Run(Launch launch) {
    launch.folder = work_;
    const RunResult result = RunTool(launch, base_);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(fs::is_empty(spool_)) << "temporary files left behind";
    return result;
  }

  fs::path base_, work_, spool_;
  std::wstring savedTmp_;
};

// ---- The table -------------------------------------------------------------

const std::string Unicode = "caf\u00e9 \u65e5\u672c \u0416.txt";  // no one code page has all three

const Case Cases[] = {
    // Names: any that Windows allows, and either slash.
    {.name = "UnicodeName",
     .given = {{Unicode, "@text"}},
     .args = {"-v", Unicode},
     .err = "~^caf\u00e9 \u65e5\u672c \u0416\\.txt: .* created caf\u00e9 \u65e5\u672c "
            "\u0416\\.txt\\.pak\n$",
     .changes = {{Unicode + ".pak", "@text.pak"}}},
    {.name = "Slash",
     .given = {{"d/a.txt", "@text"}},
     .args = {"d/a.txt"},
     .changes = {{"d/a.txt.pak", "@text.pak"}}},
    {.name = "Backslash",
     .given = {{"d/a.txt", "@text"}},
     .args = {"d\\a.txt"},
     .changes = {{"d/a.txt.pak", "@text.pak"}}},

    // Wildcards, which cmd.exe leaves to the program, expanded as the C
    // run-time's globbing does: in the last name only, folder kept, in
    // order; a pattern that matches nothing stays as it was given.
    {.name = "WildcardsExpanded",
     .given = {{"b.pak", "@other.pak"}, {"a.pak", "@text.pak"}, {"c.txt", "@text"}},
     .args = {"-lv", "*.pak"},
     .out = "~^packed .*\n.* ok +no +a\\.pak\n.* ok +no +b\\.pak\n.*\\(total\\)\n$"},
    {.name = "WildcardsInAFolder",
     .given = {{"d/a.txt", "@text"}, {"d/b.txt", "@other"}},
     .args = {"d\\?.txt"},
     .changes = {{"d/a.txt.pak", "@text.pak"}, {"d/b.txt.pak", "@other.pak"}}},
    {.name = "QuotedWildcardIsAName",
     .given = {{"a b.pak", "@text.pak"}},
     .args = {"-l", "* b.pak"},
     .status = 1,
     .err = "~^vantrel: \\* b\\.pak: "},
    {.name = "WildcardMatchingNothingStays",
     .given = Plain,
     .args = {"*.none"},
     .status = 1,
     .err = "~^vantrel: \\*\\.none: "},

    // NUL is a character device but no console: not refused as a terminal.
    {.name = "PackToNul", .given = Plain, .args = {"-c", "a.txt"}, .stdoutToNull = true},

    // Existing outputs: names are case-blind.
    {.name = "SameFileOtherCase",
     .given = Plain,
     .args = {"-f", "-o", "A.TXT", "a.txt"},
     .status = 1,
     .err = "vantrel: a.txt: input and output are the same file\n"},
    // The name left would be the folder d\ itself.
    {.name = "UnpackNothingLeftOfTheName",
     .given = {{"d/.pak", "@text.pak"}},
     .args = {"-d", "d\\.pak"},
     .status = 2,
     .err = "~^vantrel: d\\\\\\.pak: has no name before \\.pak -- skipped"},

    // Help and version, with LF line ends.
    {.name = "Help", .args = {"--help"}, .out = "~^Packs each FILE[^\r]*--threads N[^\r]*$"},
    {.name = "Version",
     .args = {"--version"},
     .out = "~^vantrel \\d+\\.\\d+\\.\\d+\nBuilt with .* for Windows x86_64; .*\n"
            "Copyright .*\nMIT License: .*\n$"},
    // Options are the same as elsewhere; "/d" is a name.
    {.name = "SlashIsNoOption",
     .args = {"/d"},
     .status = 1,
     .err = "vantrel: /d: No such file or directory\n"},
    {.name = "BackslashInSuffix",
     .given = Plain,
     .args = {"-S", "x\\y", "a.txt"},
     .status = 1,
     .err = "~^vantrel: the suffix must be a non-empty name without '/' or '\\\\'\n"},
};

class Table : public ToolTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Table, Run) {
  const Case& c = GetParam();
  ASSERT_EQ(c.terminal, NoTerminal) << "not a case for this launcher";
  Create(work_, c.given);

  Launch launch;
  launch.args = c.args;
  ASSERT_FALSE(c.stdoutToFull) << "not a case for this launcher";
  launch.stdoutToNul = c.stdoutToNull;
  if (!c.inputFile.empty()) launch.stdinFile = work_ / PathOf(c.inputFile);
  if (!c.input.empty()) {
    launch.stdinPipe = true;
    const std::string input = Resolve(c.input);
    launch.during = [input](HANDLE, HANDLE pipe) { WriteAll(pipe, input); };
  }
  const RunResult result = Run(launch);
  ExpectOutcome(c, {static_cast<int>(result.status), result.out, result.err, ""}, work_);
}

// The rows of every system, with binary standard streams: never CR LF.
INSTANTIATE_TEST_SUITE_P(Shared, Table, ::testing::ValuesIn(SharedCases()),
                         [](const auto& test) { return std::string(test.param.name); });
INSTANTIATE_TEST_SUITE_P(Tool, Table, ::testing::ValuesIn(Cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A pipe packed onto a standard output that is a file goes straight there,
// header last, with no copy aside; a handle that may only append is still
// spooled. The input holds back half-way: only a stream straight to the
// file has written much of it by then, and only a spool has a file in TMP.
TEST_F(ToolTest, PipeToAFileNeedsNoSpool) {
  // Past the MiB of a pipe that is held in memory before a copy is made.
  const std::size_t first = 1'200'000;
  const std::string data = Text(1'500'000, 4);
  const std::string packed = Pack(data);
  struct StdoutCase {
    const char* name;
    LONGLONG at;
    bool appends;
    bool spooled;
    std::string expected;
  } cases[] = {
      {"written over, after other output", 3, false, false, "xyz" + packed},
      {"written over from its start", 0, false, false, packed},
      {"appended: spooled", 0, true, true, "xyzxyz" + packed},
  };
  for (const StdoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.args = {"-T4"};
    launch.stdinPipe = true;
    launch.stdoutHolds = "xyzxyz";
    launch.stdoutAt = c.at;
    launch.stdoutAppends = c.appends;
    bool streamed = false;
    bool spooled = false;
    launch.during = [&](HANDLE, HANDLE pipe) {
      WriteAll(pipe, data.substr(0, first));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!streamed && !spooled && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        const auto size = fs::file_size(base_ / L"stdout", error);
        streamed = !error && size > 8'000;
        spooled = !fs::is_empty(spool_, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      WriteAll(pipe, data.substr(first));
    };
    const RunResult result = Run(launch);
    EXPECT_EQ(result.status, 0u) << "stderr: " << Shown(result.err);
    EXPECT_EQ(streamed, !c.spooled);
    EXPECT_EQ(spooled, c.spooled);
    EXPECT_TRUE(result.out == c.expected) << "stdout holds " << result.out.size() << " bytes";
  }
}

// Ctrl-Break while the tool waits for more of a pipe: it stops with the
// status of an interrupt, and neither the output nor the spooled copy of the
// input is left. Wine cannot send console events (ctrl_c_test.sh covers it
// there, through the SIGINT that wine turns into Ctrl-C).
TEST_F(ToolTest, CtrlBreakRemovesTheUnfinishedOutput) {
  Launch launch;
  launch.args = {"-o", "out.pak"};
  launch.stdinPipe = true;
  // Its own process group, so that only the tool gets the event.
  launch.creationFlags = CREATE_NEW_PROCESS_GROUP;
  DWORD sendError = 0;
  launch.during = [&](HANDLE process, HANDLE pipe) {
    WriteAll(pipe, Text(2 << 20, 3));
    // Past the MiB held in memory, the copy is a file by now, unless the
    // machine is very slow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::is_empty(spool_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fs::is_empty(spool_)) << "the input was never spooled";
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(process))) {
      sendError = GetLastError();
      return;
    }
    // A read that is not cut short ends here, with the input incomplete.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  const RunResult result = Run(launch);
  if (sendError != 0) GTEST_SKIP() << "cannot send console events here: error " << sendError;
  EXPECT_EQ(result.status, 130u) << "stderr: " << Shown(result.err);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Snapshot(work_).empty());
}

}  // namespace
