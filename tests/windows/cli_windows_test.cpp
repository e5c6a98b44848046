// The Windows build of `vantrel`, run through CreateProcessW in a fresh folder
// per case, with its standard streams on files, pipes or NUL. The rows are the
// tool's main paths; what is Windows' own (UTF-16 command lines, binary
// standard streams, consoles, Ctrl-Break, case-blind names) gets rows of its
// own. The tool's full table runs on Linux (tests/cli).
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/vantrel.h"

namespace {

namespace fs = std::filesystem;

// ---- Contents --------------------------------------------------------------

// Lines of words: compressible, and full of '\n' that must stay as they are.
std::string Text(std::size_t size, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  std::string text;
  while (text.size() < size) {
    for (std::uint32_t n = 2 + next() % 8; n > 0; --n) text += static_cast<char>('a' + next() % 26);
    text += (next() % 8 == 0) ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

std::string Pack(const std::string& data) {
  const auto packed =
      vantrel::Pack({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  return {packed.begin(), packed.end()};
}

// "@text" and so on; any other string stands for itself.
std::string Resolve(const std::string& what) {
  static const std::map<std::string, std::string> contents = [] {
    std::map<std::string, std::string> m;
    m["@text"] = Text(20000, 1);
    m["@text.pak"] = Pack(m["@text"]);
    m["@trunc.pak"] = m["@text.pak"].substr(0, m["@text.pak"].size() - 16);
    m["@trail.pak"] = m["@text.pak"] + "END";
    return m;
  }();
  const auto it = contents.find(what);
  return it == contents.end() ? what : it->second;
}

constexpr const char* Gone = "@gone";
constexpr const char* HardLinkTo = "@hardlink:";

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string ReadContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteContent(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// UTF-8 relative name, with '/' between folders -> content
using Folder = std::map<std::string, std::string>;

void Create(const fs::path& root, const Folder& files) {
  for (const auto& [name, what] : files) {
    const fs::path path = root / PathOf(name);
    if (what.rfind(HardLinkTo, 0) == 0) {
      fs::create_hard_link(root / PathOf(what.substr(std::strlen(HardLinkTo))), path);
    } else {
      WriteContent(path, Resolve(what));
    }
  }
}

Folder Snapshot(const fs::path& root) {
  Folder files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      const std::u8string name = entry.path().lexically_relative(root).generic_u8string();
      files[std::string(name.begin(), name.end())] = ReadContent(entry.path());
    }
  }
  return files;
}

std::string Shown(const std::string& data) {
  const bool printable =
      std::all_of(data.begin(), data.end(), [](char c) { return c == '\n' || c >= 0x20; });
  std::ostringstream shown;
  if (printable && data.size() < 400) {
    shown << '"' << data << '"';
  } else {
    shown << '<' << data.size() << " bytes>";
  }
  return shown.str();
}

// "~regex" is searched for; anything else is the exact (resolved) text.
::testing::AssertionResult Matches(const std::string& actual, const std::string& expected) {
  if (expected.rfind("~", 0) == 0) {
    if (std::regex_search(actual, std::regex(expected.substr(1))))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Shown(actual) << " does not match /" << expected.substr(1) << "/";
  }
  const std::string want = Resolve(expected);
  if (actual == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Shown(actual) << ", want " << Shown(want);
}

// ---- Running the tool ------------------------------------------------------

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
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
    Handle out(
        Inheritable(launch.stdoutToNul ? fs::path(L"NUL") : outPath, GENERIC_WRITE, CREATE_ALWAYS));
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
  result.out = ReadContent(outPath);
  result.err = ReadContent(errPath);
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

struct Case {
  const char* name;
  Folder given = {};
  std::vector<std::string> args = {};
  DWORD status = 0;
  std::string err = "";
  std::string out = "";
  Folder changes = {};         // new or changed files, or Gone
  std::string inputFile = "";  // standard input from this file of the folder
  std::string input = "";      // or through a pipe
  bool stdoutToNul = false;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const Folder Plain = {{"a.txt", "@text"}};
const Folder Packed = {{"a.pak", "@text.pak"}};
const std::string Unicode = "caf\u00e9 \u65e5\u672c \u0416.txt";  // no one code page has all three

const Case Cases[] = {
    // The round trip, byte for byte as on every system.
    {.name = "Pack", .given = Plain, .args = {"a.txt"}, .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "Unpack",
     .given = {{"a.txt.pak", "@text.pak"}},
     .args = {"-d", "a.txt.pak"},
     .changes = {{"a.txt", "@text"}}},
    {.name = "PackVerbose",
     .given = Plain,
     .args = {"-v", "a.txt"},
     .err = "~^a\\.txt: \\d+\\.\\d% -- created a\\.txt\\.pak\n$",
     .changes = {{"a.txt.pak", "@text.pak"}}},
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

    // Standard streams: binary, never CR LF.
    {.name = "PackToStdout", .given = Plain, .args = {"-c", "a.txt"}, .out = "@text.pak"},
    {.name = "UnpackToStdout", .given = Packed, .args = {"-dc", "a.pak"}, .out = "@text"},
    // NUL is a character device but no console: not refused as a terminal.
    {.name = "PackToNul", .given = Plain, .args = {"-c", "a.txt"}, .stdoutToNul = true},
    {.name = "PackFromRedirectedFile",
     .given = Plain,
     .args = {"-o", "p.pak"},
     .changes = {{"p.pak", "@text.pak"}},
     .inputFile = "a.txt"},
    {.name = "PackFromPipe", .args = {"-c"}, .out = "@text.pak", .input = "@text"},
    {.name = "UnpackFromPipeToFile",
     .args = {"-d", "-o", "r.txt"},
     .changes = {{"r.txt", "@text"}},
     .input = "@text.pak"},

    // Damage, and what exit status it gets.
    {.name = "TestGood", .given = Packed, .args = {"-tv", "a.pak"},
     .err = "a.pak: OK, no check value\n"},
    {.name = "TestDamaged",
     .given = {{"t.pak", "@trunc.pak"}},
     .args = {"-t", "t.pak"},
     .status = 1,
     .err = "vantrel: t.pak: packed data is truncated or damaged\n"},
    {.name = "UnpackDamagedLeavesNothing",
     .given = {{"t.pak", "@trunc.pak"}},
     .args = {"-d", "t.pak"},
     .status = 1,
     .err = "vantrel: t.pak: packed data is truncated or damaged\n"},
    {.name = "UnpackTrailing",
     .given = {{"tr.pak", "@trail.pak"}},
     .args = {"-d", "tr.pak"},
     .status = 2,
     .err = "vantrel: tr.pak: ignored 3 bytes after the packed data\n",
     .changes = {{"tr", "@text"}}},
    {.name = "MissingInput",
     .args = {"nope"},
     .status = 1,
     .err = "vantrel: nope: No such file or directory\n"},

    // Existing outputs.
    {.name = "ExistingRefused",
     .given = {{"a.txt", "@text"}, {"a.txt.pak", "old"}},
     .args = {"a.txt"},
     .status = 1,
     .err = "vantrel: a.txt.pak: already exists; use -f to overwrite\n"},
    {.name = "ExistingForced",
     .given = {{"a.txt", "@text"}, {"a.txt.pak", "old"}},
     .args = {"-f", "a.txt"},
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "SameFileRefused",
     .given = Plain,
     .args = {"-f", "-o", "a.txt", "a.txt"},
     .status = 1,
     .err = "vantrel: a.txt: input and output are the same file\n"},
    {.name = "SameFileOtherCase",
     .given = Plain,
     .args = {"-f", "-o", "A.TXT", "a.txt"},
     .status = 1,
     .err = "vantrel: a.txt: input and output are the same file\n"},
    {.name = "SameFileThroughHardLink",
     .given = {{"a.txt", "@text"}, {"h", "@hardlink:a.txt"}},
     .args = {"-f", "-o", "h", "a.txt"},
     .status = 1,
     .err = "vantrel: a.txt: input and output are the same file\n"},
    // The name left would be the folder d\ itself.
    {.name = "UnpackNothingLeftOfTheName",
     .given = {{"d/.pak", "@text.pak"}},
     .args = {"-d", "d\\.pak"},
     .status = 2,
     .err = "~^vantrel: d\\\\\\.pak: has no name before \\.pak -- skipped"},

    // Listing, help and version.
    {.name = "List",
     .given = Packed,
     .args = {"-l", "a.pak"},
     .out = "~^packed +unpacked +ratio +name\n +\\d+ +20000 +\\d+\\.\\d% +a\\.pak\n$"},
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
  Create(work_, c.given);
  const Folder before = Snapshot(work_);

  Launch launch;
  launch.args = c.args;
  launch.stdoutToNul = c.stdoutToNul;
  if (!c.inputFile.empty()) launch.stdinFile = work_ / PathOf(c.inputFile);
  if (!c.input.empty()) {
    launch.stdinPipe = true;
    const std::string input = Resolve(c.input);
    launch.during = [input](HANDLE, HANDLE pipe) { WriteAll(pipe, input); };
  }
  const RunResult result = Run(launch);

  EXPECT_EQ(result.status, c.status) << "stderr: " << Shown(result.err);
  EXPECT_TRUE(Matches(result.err, c.err)) << "stderr";
  EXPECT_TRUE(Matches(result.out, c.out)) << "stdout";
  Folder expected = before;
  for (const auto& [name, what] : c.changes) {
    if (what == Gone) {
      expected.erase(name);
    } else {
      expected[name] = Resolve(what);
    }
  }
  const Folder after = Snapshot(work_);
  for (const auto& [name, content] : expected) {
    const auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " is missing";
    } else {
      EXPECT_TRUE(Matches(it->second, content)) << name;
    }
  }
  for (const auto& [name, content] : after) {
    EXPECT_TRUE(expected.count(name)) << "unexpected file " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, Table, ::testing::ValuesIn(Cases),
                         [](const auto& test) { return std::string(test.param.name); });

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
    WriteAll(pipe, Text(1 << 20, 3));
    // The first block is spooled by now, unless the machine is very slow.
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
