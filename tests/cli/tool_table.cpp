/*
 * Builds test contents from fixed seeds, lays out a folder from a table of names, and checks a
 * run's results and the folder against the same table. The strings in a case are short names or
 * markers: Create turns them into files, links and pipes, while ExpectOutcome works out from the
 * starting folder and the listed changes what should be there and compares that with a Snapshot.
 * Both go through Resolve and its one shared map, so a name means the same bytes when written and
 * when expected. A caller uses Create, runs the program, then calls ExpectOutcome on the same
 * root.
 */
#include "tool_table.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
// GCC 12 with sanitizers warns falsely of uninitialised members inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vantrel::test {

namespace fs = std::filesystem;

// Draws from a small generator in 32-bit unsigned arithmetic, which wraps the same way everywhere,
// so size and seed alone fix the text. The vocabulary is drawn before the size matters, so a
// shorter text is the beginning of a longer one with the same seed.
std::string Text(std::size_t size, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  std::vector<std::string> words;
  for (int i = 0; i < 500; ++i) {
    std::string word;
    // Two to nine letters: next() % 8 is 0 to 7, plus 2.
    for (std::uint32_t n = 2 + next() % 8; n > 0; --n) word += static_cast<char>('a' + next() % 26);
    words.push_back(word);
  }
  std::string text;
  // The loop overshoots by at most 9 bytes: from size - 1, nine letters and a separator reach size
  // + 9. The spare 16 thus avoid a reallocation.
  text.reserve(size + 16);
  while (text.size() < size) {
    // The low bits of such a generator repeat after a few steps, so the word is picked from the
    // higher ones.
    text += words[(next() >> 8) % words.size()];
    text += (next() % 16 == 0) ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

// Packs in this process through the library, so a case that expects "@text.pak" requires the tool
// to write the very bytes the library gives for that data.
std::string Pack(const std::string& data, Encoder encoder, bool check) {
  PackOptions options;
  options.encoder = encoder;
  options.check = check;
  std::vector<std::uint8_t> packed;
  // EXPECT, because ASSERT needs a function returning void. After a failure the test counts as
  // failed, and whatever `packed` holds is still returned.
  EXPECT_TRUE(vantrel::Pack({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
                            packed, options));
  return {packed.begin(), packed.end()};
}

namespace {

// Filled on first use and kept for the whole run. Entries are built from earlier ones through
// m[...], so their order counts: a name used too early would silently give an empty string.
const std::map<std::string, std::string>& Contents() {
  static const std::map<std::string, std::string> contents = [] {
    std::map<std::string, std::string> m;
    m["@text"] = Text(20000, 1);
    m["@other"] = Text(7000, 2);
    m["@empty"] = "";
    m["@text.pak"] = Pack(m["@text"]);
    m["@text.best"] = Pack(m["@text"], Encoder::Best);
    m["@other.pak"] = Pack(m["@other"]);
    m["@empty.pak"] = Pack("");
    m["@trunc.pak"] = m["@text.pak"].substr(0, m["@text.pak"].size() - 16);
    // Three bytes too many, the number the case UnpackTrailing expects in its message.
    m["@trail.pak"] = m["@text.pak"] + "END";
    // A cut download of very compressible data: what is left cannot hold
    // what the header announces.
    m["@cut.pak"] = Pack(std::string(1 << 20, 'z')).substr(0, 40);
    m["@both.pak"] = m["@text.pak"] + m["@other.pak"];
    m["@checked.pak"] = Pack(m["@text"], Encoder::Standard, true);
    // The stream of @text with the check value of other text of its size.
    const std::string otherChecked = Pack(Text(20000, 3), Encoder::Standard, true);
    m["@mismatch.pak"] = m["@text.pak"] + otherChecked.substr(otherChecked.size() - 16);
    // The plain data of the two streams joined in @both.pak, in the same order.
    m["@text@other"] = m["@text"] + m["@other"];
    return m;
  }();
  return contents;
}

std::string Utf8(const fs::path& path) {
  // The generic form has '/' on Windows as well, so names from Snapshot match the keys of a table.
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

}  // namespace

std::string Resolve(const std::string& what) {
  // A misspelt name is not an error: "@txt" is not in the map and so stands for its own four
  // characters.
  const auto it = Contents().find(what);
  return it == Contents().end() ? what : it->second;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  // compare takes no more than `s` has, so a text shorter than the prefix is simply unequal.
  return s.compare(0, prefix.size(), prefix) == 0;
}

fs::path PathOf(const std::string& utf8) {
  // Goes through char8_t because a path made from plain char is read in the system's narrow
  // encoding, which on Windows need not be UTF-8.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void Create(const fs::path& root, const Folder& files) {
  // Runs in name order, so a hard link can come up before its file: with {"a", "@hardlink:b"}, "a"
  // is reached while "b" does not exist yet. The second loop makes it.
  for (const auto& [name, what] : files) {
    const fs::path path = root / PathOf(name);
    fs::create_directories(path.parent_path());
    if (StartsWith(what, LinkTo)) {
      // The target is stored as written: it may be missing, and a relative one counts from the
      // link's own folder. The name in a hard link counts from `root` instead.
      fs::create_symlink(PathOf(what.substr(std::strlen(LinkTo))), path);
    } else if (StartsWith(what, HardLinkTo)) {
      continue;  // below, once what it names exists
    } else if (what == Fifo) {
#ifdef _WIN32
      ADD_FAILURE() << name << ": no named pipes in a folder here";
#else
      // On failure this leaves Create at once, with the later entries not made.
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
#endif
    } else {
      WriteFile(path, Resolve(what));
    }
  }
  for (const auto& [name, what] : files) {
    if (!StartsWith(what, HardLinkTo)) continue;
    const fs::path path = root / PathOf(name);
    fs::create_directories(path.parent_path());
    fs::create_hard_link(root / PathOf(what.substr(std::strlen(HardLinkTo))), path);
  }
}

// Gives links and named pipes in the form Create reads, so untouched ones compare equal to their
// table entry. Hard links appear as ordinary files with their contents.
Folder Snapshot(const fs::path& root) {
  Folder files;
  // By default the iterator does not enter linked folders, so a link to a parent can't make it
  // loop.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = Utf8(it->path().lexically_relative(root));
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      files[name] = LinkTo + Utf8(fs::read_symlink(it->path()));
    } else if (fs::is_regular_file(status)) {
      files[name] = ReadFile<std::string>(it->path());
    } else if (fs::is_fifo(status)) {
      files[name] = Fifo;
    } else if (fs::is_directory(status) && fs::is_empty(it->path())) {
      // Other folders show through the names of what they hold. An empty one left behind by the
      // program thus turns up as an unexpected name.
      files[name] = "@dir";
    }
  }
  return files;
}

std::string Shown(const std::string& data) {
  // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e). A tab
  // fails too, so text with tabs is shown by its size.
  const bool printable = std::all_of(data.begin(), data.end(), [](char c) {
    return c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f);
  });
  if (printable && data.size() < 400) return "\"" + data + "\"";
  return "<" + std::to_string(data.size()) + " bytes>";
}

::testing::AssertionResult Matches(const std::string& actual, const std::string& expected) {
  if (expected == Anything) return ::testing::AssertionSuccess();
  if (StartsWith(expected, "~")) {
    // A search, not a whole match, so the pattern fixes the ends only with its own ^ and $:
    // "~^vantrel: invalid level -10; " leaves the rest of the message open.
    if (std::regex_search(actual, std::regex(expected.substr(1)))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << Shown(actual) << " does not match /" << expected.substr(1) << "/";
  }
  const std::string want = Resolve(expected);
  if (actual == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Shown(actual) << ", want " << Shown(want);
}

// GoogleTest finds this through the argument's type and prints a failing case by name instead of
// by its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Uses EXPECT throughout, so one run shows a wrong status, message and folder together.
void ExpectOutcome(const Case& c, const Outcome& got, const fs::path& root) {
  EXPECT_EQ(got.status, c.status) << "stderr: " << Shown(got.err);
  EXPECT_TRUE(Matches(got.err, c.err)) << "standard error";
  EXPECT_TRUE(Matches(got.out, c.out)) << "standard output";
  if (c.terminal & StderrTerminal) {
    EXPECT_EQ(got.terminal, "");
  }

  Folder expected;
  // To Snapshot a hard link is an ordinary file, so it is expected with the content of what it
  // names: {"h", "@hardlink:a.txt"} with "@text" in a.txt gives 20000 bytes. That goes one step
  // only, and `at` throws for a name not in `given`, so a hard link has to name a file listed
  // there with its content.
  for (const auto& [name, what] : c.given) {
    expected[name] = StartsWith(what, HardLinkTo)
                         ? Resolve(c.given.at(what.substr(std::strlen(HardLinkTo))))
                     : StartsWith(what, LinkTo) || what == Fifo ? what
                                                                : Resolve(what);
  }
  // Applied over `given`, so a change replaces the starting content. A name without a change must
  // still be as it was, which is how a refused run is shown to leave its files alone.
  for (const auto& [name, what] : c.changes) {
    if (what == Gone) {
      expected.erase(name);
    } else {
      expected[name] = Resolve(what);
    }
  }
  const Folder actual = Snapshot(root);
  // Names from both sides, so missing and unexpected files are both noticed. Each name comes from
  // at least one map, so the two lookups below can't both fail.
  std::set<std::string> names;
  for (const auto& [name, content] : expected) names.insert(name);
  for (const auto& [name, content] : actual) names.insert(name);
  for (const auto& name : names) {
    const auto want = expected.find(name);
    const auto have = actual.find(name);
    if (want == expected.end()) {
      ADD_FAILURE() << name << ": unexpected file " << Shown(have->second);
    } else if (have == actual.end()) {
      ADD_FAILURE() << name << ": missing";
    } else {
      // Through Matches, so a value in `changes` may also be "*" or a "~" pattern.
      EXPECT_TRUE(Matches(have->second, want->second)) << name;
    }
  }
}

namespace {

// The tool's main paths, whose messages and results are the same everywhere.
const Case Shared[] = {
    {.name = "PackFile",
     .given = Plain,
     .args = {"a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "PackVerbose",
     .given = Plain,
     .args = {"-v", "a.txt"},
     .status = 0,
     .err = "~^a\\.txt: \\d+\\.\\d% -- created a\\.txt\\.pak\n$",
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "PackExistingRefused",
     .given = {{"a.txt", "@text"}, {"a.txt.pak", "old"}},
     .args = {"a.txt"},
     .status = 1,
     .err = "vantrel: a.txt.pak: already exists; use -f to overwrite\n"},
    {.name = "PackExistingForced",
     .given = {{"a.txt", "@text"}, {"a.txt.pak", "old"}},
     .args = {"-f", "a.txt"},
     .status = 0,
     .changes = {{"a.txt.pak", "@text.pak"}}},
    {.name = "QuietKeepsErrors",
     .args = {"-q", "nope"},
     .status = 1,
     .err = "vantrel: nope: No such file or directory\n"},
    {.name = "SameFileRefused",
     .given = Plain,
     .args = {"-f", "-o", "a.txt", "a.txt"},
     .status = 1,
     .err = "vantrel: a.txt: input and output are the same file\n"},
    {.name = "SameFileThroughHardLink",
     .given = {{"a.txt", "@text"}, {"h", "@hardlink:a.txt"}},
     .args = {"-f", "-o", "h", "a.txt"},
     .status = 1,
     .err = "vantrel: a.txt: input and output are the same file\n"},
    // Standard input redirected from the output itself: refused before the
    // output is touched, as for a named input.
    {.name = "SameFileAsStandardInputRefused",
     .given = Plain,
     .args = {"-f", "-o", "a.txt"},
     .status = 1,
     .err = "vantrel: (stdin): input and output are the same file\n",
     .inputFile = "a.txt"},
    {.name = "SameFileAsStandardInputUnpackingRefused",
     .given = Packed,
     .args = {"-d", "-f", "-o", "a.pak"},
     .status = 1,
     .err = "vantrel: (stdin): input and output are the same file\n",
     .inputFile = "a.pak"},
    {.name = "PackToStdout",
     .given = Plain,
     .args = {"-c", "a.txt"},
     .status = 0,
     .out = "@text.pak"},
    {.name = "PackPipe", .args = {}, .status = 0, .out = "@text.pak", .input = "@text"},
    {.name = "PackRedirectedFile",
     .given = Plain,
     .args = {},
     .status = 0,
     .out = "@text.pak",
     .inputFile = "a.txt"},
    {.name = "UnpackToStdout",
     .given = Packed,
     .args = {"-dc", "a.pak"},
     .status = 0,
     .out = "@text"},
    {.name = "UnpackPipe", .args = {"-d"}, .status = 0, .out = "@text", .input = "@text.pak"},
    {.name = "UnpackPipeToFile",
     .args = {"-d", "-o", "r.txt"},
     .status = 0,
     .changes = {{"r.txt", "@text"}},
     .input = "@text.pak"},
    {.name = "UnpackFile",
     .given = {{"a.txt.pak", "@text.pak"}},
     .args = {"-d", "a.txt.pak"},
     .status = 0,
     .changes = {{"a.txt", "@text"}}},
    {.name = "UnpackTruncated",
     .given = {{"t.pak", "@trunc.pak"}},
     .args = {"-d", "t.pak"},
     .status = 1,
     .err = "vantrel: t.pak: packed data is truncated or damaged\n"},
    {.name = "UnpackCutShort",
     .given = {{"z.pak", "@cut.pak"}},
     .args = {"-d", "z.pak"},
     .status = 1,
     .err = "vantrel: z.pak: not a packed file, or it is truncated\n"},
    {.name = "UnpackTrailing",
     .given = {{"tr.pak", "@trail.pak"}},
     .args = {"-d", "tr.pak"},
     .status = 2,
     .err = "vantrel: tr.pak: ignored 3 bytes after the packed data\n",
     .changes = {{"tr", "@text"}}},
    {.name = "TestGood", .given = Packed, .args = {"-t", "a.pak"}, .status = 0},
    {.name = "TestVerbose",
     .given = Packed,
     .args = {"-tv", "a.pak"},
     .status = 0,
     .err = "a.pak: OK, no check value\n"},
    {.name = "TestTruncated",
     .given = {{"t.pak", "@trunc.pak"}},
     .args = {"-t", "t.pak"},
     .status = 1,
     .err = "vantrel: t.pak: packed data is truncated or damaged\n"},
    {.name = "ListOne",
     .given = Packed,
     .args = {"-l", "a.pak"},
     .status = 0,
     .out = "~^packed +unpacked +ratio +name\n +\\d+ +20000 +\\d+\\.\\d% +a\\.pak\n$"},
    // "-" among named files: its data goes to standard output, each file to
    // its own output.
    {.name = "PackDashAmongFiles",
     .given = PlainTwo,
     .args = {"a.txt", "-", "b.txt"},
     .status = 0,
     .out = "@other.pak",
     .changes = {{"a.txt.pak", "@text.pak"}, {"b.txt.pak", "@other.pak"}},
     .input = "@other"},
    {.name = "UnpackDashAmongFiles",
     .given = {{"a.txt.pak", "@text.pak"}, {"b.txt.pak", "@other.pak"}},
     .args = {"-d", "a.txt.pak", "-", "b.txt.pak"},
     .status = 0,
     .out = "@other",
     .changes = {{"a.txt", "@text"}, {"b.txt", "@other"}},
     .input = "@other.pak"},
    // Only -1 to -9 are levels; any other digit where options are read is a
    // usage error, not a file name, even when a file of that name exists.
    {.name = "LevelZeroRefused",
     .given = {{"-0", "@text"}},
     .args = {"-0"},
     .status = 1,
     .err = "vantrel: invalid level -0; the levels are -1 to -9\n"
            "Try 'vantrel --help' for more information.\n"},
    {.name = "LevelTenRefused",
     .given = Plain,
     .args = {"-10", "a.txt"},
     .status = 1,
     .err = "~^vantrel: invalid level -10; "},
    {.name = "LevelZeroAmongFlagsRefused",
     .given = Plain,
     .args = {"-kv0", "a.txt"},
     .status = 1,
     .err = "~^vantrel: invalid level -0; "},
    {.name = "LevelDigitsAsValuesAccepted",
     .given = Plain,
     .args = {"-T", "10", "-T10", "-S", "-0", "a.txt"},
     .status = 0,
     .changes = {{"a.txt-0", "@text.pak"}}},
    {.name = "FileLikeALevelAfterDashes",
     .given = {{"-0", "@text"}},
     .args = {"--", "-0"},
     .status = 0,
     .changes = {{"-0.pak", "@text.pak"}}},
};

}  // namespace

// A view of the rows, not a copy; they last as long as the program. They hold strings and maps
// that are filled in at program start, so a static initializer in another file may not rely on
// them yet.
std::span<const Case> SharedCases() {
  return Shared;
}

}  // namespace vantrel::test
