// Faults at the file layer, injected between the entry points and the real
// files: a write that fails at each block in turn, a read that fails at each
// block in turn, each step of putting the output in place failing. Every run
// must end with the right result, the old destination as it was, no
// temporary file and no descriptor left open.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/file_calls.h"
#include "files/file_system.h"
#include "test_files.h"

namespace vantrel::test {
namespace {

using detail::FileInfo;
using detail::FileSystem;
using detail::InputFile;
using detail::NativeFileSystem;
using detail::OutputFile;

// Wraps the native file layer so that a test can make one chosen call fail while the others reach
// real files. A Plan holds both the fault and the counters, and FaultyFileSystem passes a
// reference to it to the inputs and outputs it opens. Run hands such a file system to the pack,
// unpack or test entry point; ExpectFailure checks the result and compares the folder with its
// state before the call. The read and write tests first make a run without faults to learn how
// many calls there are, then fail each of them in turn.
enum class Step { None, Sync, Close, Rename };

// What to break, and what happened.
struct Plan {
  // The counters start at 0 and only go up, so -1 matches no call and means no fault.
  int failReadAt = -1;   // 0-based read call that fails
  int failWriteAt = -1;  // 0-based write call that fails after writing half
  std::errc writeError = std::errc::no_space_on_device;
  Step failStep = Step::None;
  std::errc stepError = std::errc::io_error;
  bool failCreate = false;

  // These go up during a run, so a plan that has been used cannot inject the same fault again.
  int reads = 0;
  int writes = 0;
  int creates = 0;
};

class FaultyInput final : public InputFile {
 public:
  FaultyInput(std::unique_ptr<InputFile> inner, Plan& plan)
      : inner_(std::move(inner)), plan_(plan) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    // Compares the index of this call, then counts it: with failReadAt 2 the third call fails and
    // reads becomes 3. The inner file is not touched, so its position stays put.
    if (plan_.reads++ == plan_.failReadAt) {
      error = std::make_error_code(std::errc::io_error);
      return 0;
    }
    return inner_->Read(buffer, count, error);
  }
  const FileInfo& Info() const override { return inner_->Info(); }

 private:
  std::unique_ptr<InputFile> inner_;
  // Held by reference so that the counts reach the test; the plan must outlive the file.
  Plan& plan_;
};

class FaultyOutput final : public OutputFile {
 public:
  FaultyOutput(std::unique_ptr<OutputFile> inner, Plan& plan)
      : inner_(std::move(inner)), plan_(plan) {}
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    if (plan_.writes++ == plan_.failWriteAt) {
      // A full disk takes part of a block before it refuses the rest.
      inner_->Write(buffer, count / 2, error);
      // Set after the inner write, whose own outcome it overwrites: the caller sees the planned
      // error even though half the block did reach the file.
      error = std::make_error_code(plan_.writeError);
      return;
    }
    inner_->Write(buffer, count, error);
  }
  void SetMode(std::uint32_t mode) override { inner_->SetMode(mode); }
  void SetOwner(std::uint32_t uid, std::uint32_t gid) override { inner_->SetOwner(uid, gid); }
  void SetModificationTime(std::int64_t t) override { inner_->SetModificationTime(t); }
  std::error_code Sync() override {
    // The inner file is neither flushed nor closed here, so the caller still has an open output to
    // get rid of.
    if (plan_.failStep == Step::Sync) return std::make_error_code(plan_.stepError);
    return inner_->Sync();
  }
  std::error_code Close() override {
    // As on POSIX: the file is closed even when closing reports an error.
    const std::error_code error = inner_->Close();
    // The planned error takes the place of whatever the real close reported; by now the descriptor
    // has been given up.
    if (plan_.failStep == Step::Close) return std::make_error_code(plan_.stepError);
    return error;
  }
  std::error_code Rename() override {
    // The real rename is not tried, so the output never reaches its final name and must be removed
    // by the code under test.
    if (plan_.failStep == Step::Rename) return std::make_error_code(plan_.stepError);
    return inner_->Rename();
  }
  // Passed on without a fault, because the tests check that the real temporary file is gone
  // afterwards.
  void Discard() override { inner_->Discard(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  Plan& plan_;
};

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(Plan& plan) : plan_(plan) {}
  std::error_code Stat(const FileAt& path, FileInfo& info) override {
    return NativeFileSystem().Stat(path, info);
  }
  std::error_code OpenInput(const FileAt& path, const SourceOptions& rules,
                            std::unique_ptr<InputFile>& file) override {
    std::unique_ptr<InputFile> inner;
    // A real failure to open is returned as it is, and file stays unset; only an opened input gets
    // wrapped.
    if (auto error = NativeFileSystem().OpenInput(path, rules, inner)) return error;
    file = std::make_unique<FaultyInput>(std::move(inner), plan_);
    return {};
  }
  std::error_code CreateOutput(const FileAt& finalPath, bool replace,
                               std::unique_ptr<OutputFile>& file) override {
    // Counted before anything can fail, so a count of 0 proves that creating an output was not
    // even attempted.
    ++plan_.creates;
    if (plan_.failCreate) return std::make_error_code(std::errc::read_only_file_system);
    std::unique_ptr<OutputFile> inner;
    if (auto error = NativeFileSystem().CreateOutput(finalPath, replace, inner)) return error;
    file = std::make_unique<FaultyOutput>(std::move(inner), plan_);
    return {};
  }

 private:
  Plan& plan_;
};

enum class Op { Compress, Decompress, Test };

const char* Name(Op op) {
  return op == Op::Compress ? "pack" : op == Op::Decompress ? "unpack" : "test";
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unpacking writes blocks of 64 KiB: enough for four of them.
    data_ = SampleData(270'000);
    WriteFile(dir_ / "src", data_);
    WriteFile(dir_ / "src.pak", Pack(data_));
  }

  // Takes the plan by reference so that the caller can read the counters afterwards. The test
  // operation has no destination and ignores dest.
  Result Run(Op op, Plan& plan, const std::string& dest) {
    FaultyFileSystem files(plan);
    switch (op) {
      case Op::Compress:
        return detail::PackFileWith(files, FileAt(dir_ / "src"), FileAt(dest), {});
      case Op::Decompress:
        return detail::UnpackFileWith(files, FileAt(dir_ / "src.pak"), FileAt(dest), {});
      case Op::Test:
        return detail::TestFileWith(files, FileAt(dir_ / "src.pak"), {});
    }
    return {};
  }

  std::string Source(Op op) const { return op == Op::Compress ? dir_ / "src" : dir_ / "src.pak"; }

  // Runs `op` with `plan` once onto an existing destination and once onto a
  // missing one, and checks the outcome and that nothing changed.
  void ExpectFailure(Op op, const Plan& plan, Status status, std::errc error, bool pathIsDest) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(existing ? "existing destination" : "missing destination");
      const std::string dest = op == Op::Test ? "" : dir_ / "out";
      // A run without faults may have left a complete output here. Removing a name that does not
      // exist is no error, so both rounds start from a known state.
      std::filesystem::remove(dir_ / "out");
      if (existing) WriteFile(dir_ / "out", AsBytes("old content"));
      const Snapshot before = TakeSnapshot(dir_.path());
      const int descriptors = OpenDescriptors();
      // Each round needs fresh counters. With failWriteAt 2 the first round leaves writes at 3 or
      // more, so a reused plan would never reach its fault in the second.
      Plan p = plan;
      const Result result = Run(op, p, dest);
      EXPECT_EQ(result.status, status) << result.Message();
      EXPECT_TRUE(result.error == error) << result.error.message();
      // The path must name the file at fault: the destination for write, create, sync, close and
      // rename errors, the source for read errors.
      EXPECT_EQ(result.path, pathIsDest ? dest : Source(op));
      EXPECT_EQ(TakeSnapshot(dir_.path()), before);
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }

  ScratchDir dir_;
  Bytes data_;
};

TEST_F(FaultInjectionTest, CleanRunsThroughTheWrapperSucceed) {
  for (const Op op : {Op::Compress, Op::Decompress, Op::Test}) {
    SCOPED_TRACE(Name(op));
    Plan plan;
    const Result result = Run(op, plan, op == Op::Test ? "" : dir_ / "out");
    ASSERT_TRUE(result) << result.Message();
    if (op != Op::Test) {
      // Shows that the wrapper changes nothing when no fault is planned; otherwise the failures
      // below could come from the wrapper itself.
      EXPECT_EQ(ReadFile(dir_ / "out"), op == Op::Compress ? Pack(data_) : data_);
      EXPECT_GT(plan.writes, 3) << "enough blocks to fail in turn";
    }
    EXPECT_GT(plan.reads, 3);
  }
}

TEST_F(FaultInjectionTest, WriteFailingAtEachBlockInTurn) {
  for (const Op op : {Op::Compress, Op::Decompress}) {
    Plan clean;
    ASSERT_TRUE(Run(op, clean, dir_ / "out"));
    // The same operation on the same data makes the same number of writes, so the count from the
    // run without faults covers each index exactly once.
    for (int n = 0; n < clean.writes; ++n) {
      for (const std::errc error : {std::errc::no_space_on_device, std::errc::io_error}) {
        SCOPED_TRACE(std::string(Name(op)) + ": write " + std::to_string(n) + " fails with " +
                     std::make_error_code(error).message());
        Plan plan;
        plan.failWriteAt = n;
        plan.writeError = error;
        ExpectFailure(op, plan, Status::DestUnwritable, error, true);
      }
    }
  }
}

TEST_F(FaultInjectionTest, ReadFailingAtEachBlockInTurn) {
  for (const Op op : {Op::Compress, Op::Decompress, Op::Test}) {
    Plan clean;
    ASSERT_TRUE(Run(op, clean, op == Op::Test ? "" : dir_ / "out"));
    // Index 0 is the very first read, so the sweep also covers a source that opens but yields
    // nothing.
    for (int n = 0; n < clean.reads; ++n) {
      SCOPED_TRACE(std::string(Name(op)) + ": read " + std::to_string(n) + " fails");
      Plan plan;
      plan.failReadAt = n;
      ExpectFailure(op, plan, Status::SourceUnreadable, std::errc::io_error, false);
    }
  }
}

TEST_F(FaultInjectionTest, PuttingTheOutputInPlaceFails) {
  struct Case {
    const char* name;
    Step step;
    std::errc error;
  };
  // Sync appears with two different errors, so a fixed error code in place of the system's own
  // would be noticed.
  const Case cases[] = {
      {"flush to disk: space runs out late", Step::Sync, std::errc::no_space_on_device},
      {"flush to disk: I/O error", Step::Sync, std::errc::io_error},
      {"close reports a late write error", Step::Close, std::errc::io_error},
      {"rename refused", Step::Rename, std::errc::permission_denied},
      {"rename across file systems", Step::Rename, std::errc::cross_device_link},
  };
  for (const Op op : {Op::Compress, Op::Decompress}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(op)) + ": " + c.name);
      Plan plan;
      plan.failStep = c.step;
      plan.stepError = c.error;
      ExpectFailure(op, plan, Status::DestUnwritable, c.error, true);
    }
  }
}

TEST_F(FaultInjectionTest, OutputThatCannotBeCreated) {
  for (const Op op : {Op::Compress, Op::Decompress}) {
    SCOPED_TRACE(Name(op));
    Plan plan;
    plan.failCreate = true;
    ExpectFailure(op, plan, Status::DestUnwritable, std::errc::read_only_file_system, true);
  }
}

// These are refused before any output is created, let alone written.
TEST_F(FaultInjectionTest, RefusalsOpenNothingForWriting) {
  namespace fs = std::filesystem;
  // The first four bytes, read as a little-endian size, give 4,294,967,295, and only 8 bytes
  // follow them.
  WriteFile(dir_ / "claim", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
  WriteFile(dir_ / "short", {1, 2});
  // Windows gives symbolic links only to some users; the row goes then.
  std::error_code noLinks;
  // The target is relative to the link's own folder, so it names dir_ / "src".
  fs::create_symlink("src", dir_ / "link", noLinks);
  fs::create_hard_link(dir_ / "src", dir_ / "hard");
  // Exactly MaxUnpackedSize bytes, which must already be refused: the limit itself is one too
  // many. A sparse file gives that length without storing the data.
  WriteSparseFile(dir_ / "huge", MaxUnpackedSize);
  struct Case {
    const char* name;
    Op op;
    std::string source;
    std::string dest;
    Status status;
  };
  const Case cases[] = {
      {"header claims 4 GiB of 8 bytes", Op::Decompress, "claim", "out", Status::NotPacked},
      {"header claims 4 GiB, test only", Op::Test, "claim", "", Status::NotPacked},
      {"shorter than the header", Op::Decompress, "short", "out", Status::NotPacked},
      {"source of 4 GiB", Op::Compress, "huge", "out", Status::SourceTooLarge},
      {"same name", Op::Compress, "src", "src", Status::SameFile},
      {"through a symbolic link", Op::Compress, "src", "link", Status::SameFile},
      {"through a hard link", Op::Decompress, "hard", "src", Status::SameFile},
      {"missing source", Op::Compress, "nothing", "out", Status::SourceUnreadable},
  };
  for (const Case& c : cases) {
    // Without the link, this name would be a missing destination and the row would test something
    // else.
    if (noLinks && c.dest == "link") continue;
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "out", AsBytes("old content"));
    const Snapshot before = TakeSnapshot(dir_.path());
    Plan plan;
    FaultyFileSystem files(plan);
    // An empty name marks the row that only tests; it selects TestFileWith below, which takes no
    // destination.
    const FileAt destAt(c.dest.empty() ? "" : dir_ / c.dest);
    const Result result =
        c.op == Op::Compress ? detail::PackFileWith(files, FileAt(dir_ / c.source), destAt, {})
        : c.dest.empty()     ? detail::TestFileWith(files, FileAt(dir_ / c.source), {})
                             : detail::UnpackFileWith(files, FileAt(dir_ / c.source), destAt, {});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(plan.creates, 0);
    EXPECT_EQ(plan.writes, 0);
    EXPECT_LE(plan.reads, 2) << "only the header is read";
    EXPECT_EQ(TakeSnapshot(dir_.path()), before);
  }
}

}  // namespace
}  // namespace vantrel::test
