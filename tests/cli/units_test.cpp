// Pieces of the tool with limits the binary cannot reach in a test: the 4 GiB
// refusal of a spooled pipe, the progress line's arithmetic, the walk's
// depth and the folders it holds open, and the threads the environment asks
// for (which only change how fast the work goes).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "options.h"
#include "progress.h"
#include "spool.h"
#include "walk.h"

namespace {

namespace fs = std::filesystem;
using vantrel::cli::Progress;
using vantrel::cli::Spool;

// `size` bytes of a counting pattern, delivered in odd-sized pieces.
class PatternStream final : public vantrel::ReadStream {
 public:
  explicit PatternStream(std::uint64_t size) : left_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    std::size_t n = std::min<std::uint64_t>({count, left_, 777});
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(next_++);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
  std::uint32_t next_ = 0;
};

struct SpoolCase {
  const char* name;
  std::uint64_t size;
  std::uint64_t limit;
  Spool::Outcome outcome;
};

void PrintTo(const SpoolCase& c, std::ostream* os) {
  *os << c.name;
}

class SpoolTest : public ::testing::TestWithParam<SpoolCase> {};

// Where temporary files go, for this process and what it starts.
const char* const TemporaryFolderVariable =
    fs::path::preferred_separator == L'\\' ? "TMP" : "TMPDIR";

// Sets the variable, or with no value removes it.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// The copy never has a name in the temporary folder, so that no kill of the
// process can leave it behind (Windows deletes it once its handle closes,
// however the process ends, but it has a name until then).
TEST_P(SpoolTest, FillsOrRefusesAndLeavesNoName) {
  const SpoolCase& c = GetParam();
  const fs::path folder =
      fs::temp_directory_path() / ("vantrel-spool-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(fs::create_directory(folder));
  const char* saved = std::getenv(TemporaryFolderVariable);
  const std::optional<std::string> savedValue =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  SetVariable(TemporaryFolderVariable, folder.string().c_str());
  {
    Spool spool;
    PatternStream source(c.size);
    EXPECT_EQ(spool.Fill(source, c.limit, [](std::uint64_t) { return true; }), c.outcome);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_empty(folder)) << "the temporary copy has a name";
#endif
    if (c.outcome == Spool::Outcome::Ok) {
      EXPECT_EQ(spool.Size(), c.size);
      auto reader = spool.Reader();
      PatternStream expected(c.size);
      std::vector<std::uint8_t> got(c.size + 1), want(c.size + 1);
      std::error_code error;
      EXPECT_EQ(vantrel::ReadFully(*reader, got.data(), got.size(), error), c.size);
      EXPECT_EQ(vantrel::ReadFully(expected, want.data(), want.size(), error), c.size);
      EXPECT_EQ(got, want);
    }
  }
  SetVariable(TemporaryFolderVariable, savedValue ? savedValue->c_str() : nullptr);
  EXPECT_TRUE(fs::is_empty(folder)) << "the temporary copy outlived its spool";
  fs::remove_all(folder);
}

// The real limit is 4 GiB; the comparison is the same.
const SpoolCase SpoolCases[] = {
    {"Empty", 0, 1000, Spool::Outcome::Ok},
    {"BelowLimit", 999, 1000, Spool::Outcome::Ok},
    {"AtLimit", 1000, 1000, Spool::Outcome::TooLarge},
    {"AboveLimit", 5000, 1000, Spool::Outcome::TooLarge},
    // Memory holds the first part; what is longer goes on to a file.
    {"HeldInMemory", Spool::HeldSize - 1, 1 << 30, Spool::Outcome::Ok},
    {"FillsMemoryExactly", Spool::HeldSize, 1 << 30, Spool::Outcome::Ok},
    {"GoesOnToAFile", 3 * Spool::HeldSize + 5, 1 << 30, Spool::Outcome::Ok},
    {"AboveLimitInTheFile", 2 * Spool::HeldSize, Spool::HeldSize + 7, Spool::Outcome::TooLarge},
};
INSTANTIATE_TEST_SUITE_P(Cli, SpoolTest, ::testing::ValuesIn(SpoolCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SpoolTest, StopsWhenAsked) {
  Spool spool;
  PatternStream source(100000);
  EXPECT_EQ(spool.Fill(source, 1 << 20, [](std::uint64_t done) { return done < 5000; }),
            Spool::Outcome::Stopped);
}

TEST(ProgressLineTest, ShowsPercentBytesSpeedAndTimeLeft) {
  EXPECT_EQ(Progress::Line(25'000'000, 100'000'000, true, 5.0),
            " 25.0%  25.0 MB of 100.0 MB  5.0 MB/s  0:15 left");
  EXPECT_EQ(Progress::Line(1'000'000, 4'000'000'000, true, 1.0),
            "  0.0%  1.0 MB of 4000.0 MB  1.0 MB/s  1:06:39 left");
  // A pipe: its length is not known yet.
  EXPECT_EQ(Progress::Line(3'000'000, 0, false, 2.0), "3.0 MB  1.5 MB/s");
  // Several files: the one worked on longest, and how many more are.
  EXPECT_EQ(Progress::Line(25'000'000, 100'000'000, true, 5.0, "big.iso", 3),
            " 25.0%  25.0 MB of 100.0 MB  5.0 MB/s  0:15 left  big.iso (+3)");
  EXPECT_EQ(Progress::Line(3'000'000, 0, false, 2.0, "a b", 0), "3.0 MB  1.5 MB/s  a b");
}

// Descriptors the process holds now; -1 where the system does not tell.
int OpenDescriptors() {
#ifdef _WIN32
  return -1;
#else
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return error ? -1 : count;
#endif
}

// A chain of folders d/d/d/... with a file at each level and one beside the
// chain at the top: a walk deeper than it goes refuses the level past its
// limit, names where, and does the rest; it never holds more than a few
// folders open, however deep it is.
TEST(WalkTest, DeepTreesAreWalkedInBoundedDescriptorsAndRefusedPastTheLimit) {
  const fs::path root =
      fs::temp_directory_path() / ("vantrel-walk-" + std::to_string(std::random_device{}()));
  fs::remove_all(root);
  constexpr std::size_t Depth = 60;
  fs::path here = root;
  for (std::size_t level = 0; level <= Depth; ++level) {
    fs::create_directories(here);
    std::FILE* f = std::fopen((here / "f").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    here /= "d";
  }
  std::fclose(std::fopen((root / "z").string().c_str(), "wb"));

  struct Case {
    std::size_t maxDepth;
    std::size_t files;  // walked at all levels down to the limit, and z
    bool refused;       // the level past the limit is named
  };
  for (const Case& c : {Case{Depth + 5, Depth + 2, false}, Case{40, 40 + 2, true}}) {
    SCOPED_TRACE(c.maxDepth);
    std::error_code error;
    auto folder =
        std::make_shared<const vantrel::Folder>(vantrel::Folder::Open(root.string(), error));
    ASSERT_FALSE(error) << error.message();
    const int before = OpenDescriptors();
    int most = 0;
    std::size_t files = 0;
    std::vector<std::string> errors;
    vantrel::cli::WalkTree(
        std::move(folder), "t", false,
        [&](vantrel::cli::WalkEntry&& entry) {
          most = std::max(most, OpenDescriptors());
          if (entry.error) {
            errors.push_back(entry.path + ": " + entry.error.message());
          } else if (entry.status.kind == vantrel::FileKind::Regular) {
            ++files;
          }
          return true;
        },
        c.maxDepth);
    EXPECT_EQ(files, c.files);
    std::string deepest = "t";
    for (std::size_t i = 0; i <= c.maxDepth; ++i) deepest += "/d";
    if (c.refused) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], deepest + ": " + vantrel::cli::WalkTooDeep().message());
    } else {
      EXPECT_TRUE(errors.empty());
    }
    if (before >= 0) {
      // The root, the levels kept open, the one being listed, and the entry's.
      EXPECT_LE(most - before, static_cast<int>(vantrel::cli::WalkOpenLevels) + 3);
    }
  }
  fs::remove_all(root);
}

// VANTREL_THREADS gives -T's default; -T given counts, and a value that is
// no count is a usage error (status 1) rather than silently one per core.
struct ThreadsCase {
  const char* name;
  const char* environment;  // nullptr: not set
  std::vector<std::string> args;
  unsigned threads;  // when parsed
  int status = -1;   // when not: the exit status
};

void PrintTo(const ThreadsCase& c, std::ostream* os) {
  *os << c.name;
}

class ThreadsTest : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(ThreadsTest, EnvironmentGivesTheDefault) {
  const ThreadsCase& c = GetParam();
  SetVariable(vantrel::cli::ThreadsVariable, c.environment);
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "vantrel");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto parsed = vantrel::cli::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  SetVariable(vantrel::cli::ThreadsVariable, nullptr);
  if (c.status >= 0) {
    ASSERT_TRUE(std::holds_alternative<int>(parsed));
    EXPECT_EQ(std::get<int>(parsed), c.status);
  } else {
    ASSERT_TRUE(std::holds_alternative<vantrel::cli::CommandLine>(parsed));
    EXPECT_EQ(std::get<vantrel::cli::CommandLine>(parsed).threads, c.threads);
  }
}

const ThreadsCase ThreadsCases[] = {
    {"Unset", nullptr, {"a"}, 0},
    {"Empty", "", {"a"}, 0},
    {"Set", "3", {"a"}, 3},
    {"OptionOverrides", "3", {"-T5", "a"}, 5},
    {"OptionOverridesABadValue", "many", {"-T", "2", "a"}, 2},
    {"NotANumber", "many", {"a"}, 0, 1},
    {"Negative", "-2", {"a"}, 0, 1},
    {"TrailingText", "4x", {"a"}, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Cli, ThreadsTest, ::testing::ValuesIn(ThreadsCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
