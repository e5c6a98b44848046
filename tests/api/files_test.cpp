// The file-level entry points through the public API: the packed file's edge
// cases, and every failure, each checked for its result and for leaving every
// existing file as it was and no temporary file behind.
#include "vantrel/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "piece_streams.h"
#include "test_files.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Drives the public file, memory and stream calls on files in a scratch folder and checks both
// what they return and what they leave on disk. Most failure tests write the sources, make the
// call, compare status, path and error, and then look for changed or leftover files, often by
// comparing snapshots of the folder. Progress callbacks double as a way into the middle of a call:
// they cancel it, throw, shrink the source or put a folder in the output's way. Each test gets its
// own folder, and the table of failures makes a new one for each row.
class FilesTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string Path(const std::string& name) const { return dir / name; }
};

// The names before 1.0 still reach the same calls, until they go.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(FilesTest, FormerNamesForwardToTheNewCalls) {
  const Bytes data = {'a', 'b', 'a', 'b', 'a', 'b', '\n'};
  WriteFile(Path("data"), data);
  ASSERT_TRUE(CompressFile(Path("data"), Path("data.pak")));  // former name
  EXPECT_EQ(ReadFile(Path("data.pak")), Pack(data));
  ASSERT_TRUE(DecompressFile(Path("data.pak"), Path("data.upk")));  // former name
  EXPECT_EQ(ReadFile(Path("data.upk")), data);

  PieceReader source(data, 4096);
  BytesWriter stream;
  ASSERT_TRUE(CompressStream(source, stream));  // former name
  PieceReader packed(stream.bytes, 4096);
  // The stream calls pass the size separately, so the caller has to remember it: DecompressStream
  // takes it as an argument.
  BytesWriter back;
  const auto size = static_cast<std::uint32_t>(data.size());
  ASSERT_TRUE(DecompressStream(packed, back, size));  // former name
  EXPECT_EQ(back.bytes, data);
}

// The former all-in-one Options hands each call the fields its type holds.
TEST_F(FilesTest, FormerOptionsConvertToEachCallsOwn) {
  // The numbers differ from each other (3 threads, maxSize 99, identity 1 and 2), so a field
  // filled from the wrong one shows below.
  Options all;
  all.progress = [](std::uint64_t, std::uint64_t) { return true; };
  all.copyMetadata = true;
  all.threads = 3;
  all.encoder = Encoder::Best;
  all.followSourceLink = false;
  all.sourceIdentity = FileIdentity{1, 2};
  all.replaceDestination = false;
  all.sync = SyncPolicy::Always;
  all.check = true;
  all.maxSize = 99;

  // Written as an initialisation with "=", which compiles only while the conversion is implicit,
  // as callers that pass an Options straight to a call need.
  const PackFileOptions pack = all;
  EXPECT_TRUE(pack.progress);
  EXPECT_TRUE(pack.copyMetadata);
  EXPECT_EQ(pack.threads, 3u);
  EXPECT_EQ(pack.encoder, Encoder::Best);
  EXPECT_FALSE(pack.followSourceLink);
  EXPECT_EQ(pack.sourceIdentity, (FileIdentity{1, 2}));
  EXPECT_FALSE(pack.replaceDestination);
  EXPECT_EQ(pack.sync, SyncPolicy::Always);
  EXPECT_TRUE(pack.check);

  const UnpackFileOptions unpack = all;
  EXPECT_TRUE(unpack.progress);
  EXPECT_TRUE(unpack.copyMetadata);
  EXPECT_FALSE(unpack.followSourceLink);
  EXPECT_FALSE(unpack.replaceDestination);
  EXPECT_EQ(unpack.maxSize, 99u);

  const PackerOptions packer = all;
  EXPECT_TRUE(packer.progress);
  EXPECT_TRUE(packer.check);

  // And the calls take it as they took it before.
  WriteFile(Path("data"), SampleData(1000));
  Options plain;
  plain.check = true;
  ASSERT_TRUE(PackFile(Path("data"), Path("data.pak"), plain));
  // One less than the 1,000 bytes the file unpacks to, so the limit is missed by the smallest
  // possible amount. It is set after packing because it concerns only the calls that unpack.
  plain.maxSize = 999;
  EXPECT_EQ(TestFile(Path("data.pak"), plain).status, Status::SizeLimitExceeded);
  Bytes out;
  EXPECT_EQ(Unpack(ReadFile(Path("data.pak")), out, plain).status, Status::SizeLimitExceeded);
}
#pragma GCC diagnostic pop

// ---- The packed file ------------------------------------------------------

TEST_F(FilesTest, EmptySourceGivesHeaderOfZeroAndOneOrTwoBytesAndUnpacksToEmpty) {
  WriteFile(Path("empty"), {});
  const Result packed = PackFile(Path("empty"), Path("empty.pak"));
  ASSERT_TRUE(packed) << packed.Message();
  const Bytes pak = ReadFile(Path("empty.pak"));
  // Four header bytes plus one or two bytes of stream: an empty source gives 5 or 6 bytes, never
  // the header alone.
  ASSERT_GE(pak.size(), 5u);
  ASSERT_LE(pak.size(), 6u);
  EXPECT_EQ(Bytes(pak.begin(), pak.begin() + 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(packed.bytesWritten, pak.size());

  const Result unpacked = UnpackFile(Path("empty.pak"), Path("empty.upk"));
  ASSERT_TRUE(unpacked) << unpacked.Message();
  EXPECT_TRUE(ReadFile(Path("empty.upk")).empty());
  EXPECT_EQ(unpacked.trailingBytes, 0u) << "the lone literal is part of the stream";
}

TEST_F(FilesTest, FiveByteSourceHasHeader05000000AndRoundTrips) {
  WriteFile(Path("five"), AsBytes("hello"));
  ASSERT_TRUE(PackFile(Path("five"), Path("five.pak")));
  const Bytes pak = ReadFile(Path("five.pak"));
  // The size is stored with its lowest byte first: 5 becomes 05 00 00 00, where the opposite order
  // would give 00 00 00 05.
  EXPECT_EQ(Bytes(pak.begin(), pak.begin() + 4), (Bytes{5, 0, 0, 0}));
  ASSERT_TRUE(UnpackFile(Path("five.pak"), Path("five.upk")));
  EXPECT_EQ(ReadFile(Path("five.upk")), AsBytes("hello"));
}

TEST_F(FilesTest, FileLevelMatchesMemoryLevelAndRoundTrips) {
  // The sizes sit on both sides of a 4,096-byte block: one below, exact and one above. A single
  // byte is the smallest source that is not empty, and 100,000 bytes fill 24 blocks and leave
  // 1,696 bytes.
  for (const std::size_t size : {1u, 4095u, 4096u, 4097u, 100'000u}) {
    SCOPED_TRACE(size);
    const Bytes data = SampleData(size, static_cast<std::uint32_t>(size));
    WriteFile(Path("src"), data);
    const Result packed = PackFile(Path("src"), Path("src.pak"));
    ASSERT_TRUE(packed) << packed.Message();
    // The file call must give the same bytes as packing in memory, not merely something that
    // unpacks to the same data. From the second size on, this also replaces the output of the
    // round before.
    EXPECT_EQ(ReadFile(Path("src.pak")), Pack(data));
    EXPECT_EQ(packed.bytesRead, size);
    const Result unpacked = UnpackFile(Path("src.pak"), Path("src.upk"));
    ASSERT_TRUE(unpacked) << unpacked.Message();
    EXPECT_EQ(ReadFile(Path("src.upk")), data);
    EXPECT_EQ(unpacked.bytesWritten, size);
  }
}

TEST_F(FilesTest, LongerExistingDestinationEndsAtTheNewOutputsLastByte) {
  const Bytes data = SampleData(3000);
  WriteFile(Path("src"), data);
  // Far longer than the new output, so writing over the old file without cutting it would leave
  // random bytes at the end, and the comparison would fail.
  WriteFile(Path("src.pak"), RandomData(50'000));
  ASSERT_TRUE(PackFile(Path("src"), Path("src.pak")));
  EXPECT_EQ(ReadFile(Path("src.pak")), Pack(data));

  WriteFile(Path("src.upk"), RandomData(50'000));
  ASSERT_TRUE(UnpackFile(Path("src.pak"), Path("src.upk")));
  EXPECT_EQ(ReadFile(Path("src.upk")), data);
  EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

TEST_F(FilesTest, MissingDestinationIsCreatedWithTheUsualPermissions) {
  WriteFile(Path("src"), SampleData(1000));
  // The mask belongs to the whole process, so it is put back right after the call, before an
  // assertion can leave the test. With 022, the usual 0666 for new files becomes 0644.
  const mode_t mask = ::umask(022);
  const Result result = PackFile(Path("src"), Path("new.pak"));
  ::umask(mask);
  ASSERT_TRUE(result) << result.Message();
  struct stat st {};
  ASSERT_EQ(::stat(Path("new.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(FilesTest, ReplacedDestinationKeepsItsModeUnlessMetadataIsCopied) {
  WriteFile(Path("src"), SampleData(1000));
  ::chmod(Path("src").c_str(), 0640);
  // The old destination gets 0604 and the source 0640. Neither is the 0644 a new file would get
  // under the common mask 022, so the check can tell which of the three modes the output took.
  WriteFile(Path("kept.pak"), AsBytes("old"));
  ::chmod(Path("kept.pak").c_str(), 0604);
  ASSERT_TRUE(PackFile(Path("src"), Path("kept.pak")));
  struct stat st {};
  ASSERT_EQ(::stat(Path("kept.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  // UTIME_OMIT leaves the access time alone; only the modification time is set. Its nanoseconds
  // use all nine digits, so a copy that keeps only seconds or microseconds is noticed.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("src").c_str(), times, 0), 0);
  PackFileOptions copy;
  copy.copyMetadata = true;
  ASSERT_TRUE(PackFile(Path("src"), Path("kept.pak"), copy));
  ASSERT_EQ(::stat(Path("kept.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);

  // Half a second before 1970: the time splits into -1 s and 500,000,000 ns.
  const struct timespec early[2] = {{0, UTIME_OMIT}, {-1, 500'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("src").c_str(), early, 0), 0);
  const Result result = PackFile(Path("src"), Path("kept.pak"), copy);
  ASSERT_TRUE(result) << result.Message();
  ASSERT_EQ(::stat(Path("kept.pak").c_str(), &st), 0);
  // The seconds must be rounded down. Rounding toward zero would split the time into 0 s and
  // -500,000,000 ns, and a negative nanosecond part is not valid.
  EXPECT_EQ(st.st_mtim.tv_sec, -1);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500'000'000);
}

// Each file call honours the source and destination fields its type holds:
// an existing destination stays with replaceDestination false, and a source
// that is a link is refused with followSourceLink false.
TEST_F(FilesTest, EachFileCallHonoursItsSourceAndDestinationOptions) {
  const Bytes data = SampleData(5000);
  const Bytes packed = Pack(data);
  WriteFile(Path("src"), data);
  WriteFile(Path("src.pak"), packed);
  fs::create_symlink("src", Path("src-link"));
  fs::create_symlink("src.pak", Path("src-link.pak"));
  WriteFile(Path("old"), AsBytes("old content"));
  struct Case {
    const char* name;
    // One signature for five calls with different options. A call ignores the arguments it has no
    // field for: TestFile has nothing to replace, and the two stream calls have no source link to
    // follow.
    std::function<Result(bool replace, bool followLink, const std::string& source)> call;
    const char* source;  // a link to the file the call reads
  };
  const Case cases[] = {
      {"PackFile",
       [&](bool replace, bool follow, const std::string& source) {
         PackFileOptions o;
         o.replaceDestination = replace;
         o.followSourceLink = follow;
         return PackFile(Path(source), Path("old"), o);
       },
       "src-link"},
      {"UnpackFile",
       [&](bool replace, bool follow, const std::string& source) {
         UnpackFileOptions o;
         o.replaceDestination = replace;
         o.followSourceLink = follow;
         return UnpackFile(Path(source), Path("old"), o);
       },
       "src-link.pak"},
      {"TestFile",
       [&](bool, bool follow, const std::string& source) {
         TestFileOptions o;
         o.followSourceLink = follow;
         return TestFile(Path(source), o);
       },
       "src-link.pak"},
      {"PackToFile",
       [&](bool replace, bool, const std::string&) {
         // The reader is built inside the call because reading uses it up; the attempt that is
         // refused and the one that succeeds each start at the first byte.
         PieceReader in(data, 4096, PieceReader::Pieces::Whole, true);
         PackToFileOptions o;
         o.replaceDestination = replace;
         return PackToFile(in, Path("old"), o);
       },
       nullptr},
      {"UnpackToFile",
       [&](bool replace, bool, const std::string&) {
         PieceReader in(packed, 4096, PieceReader::Pieces::Whole, true);
         UnpackToFileOptions o;
         o.replaceDestination = replace;
         return UnpackToFile(in, Path("old"), o);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TestFile has no destination, so there is nothing for it to refuse to replace.
    const bool writes = std::string(c.name) != "TestFile";
    if (writes) {
      // Following links is allowed here, so the existing destination is the only reason left to
      // refuse. A null source is turned into an empty string first, since a std::string cannot be
      // made from a null pointer.
      const Result refused = c.call(false, true, c.source ? c.source : "");
      EXPECT_EQ(refused.status, Status::DestUnwritable) << refused.Message();
      EXPECT_EQ(refused.error, std::errc::file_exists);
      EXPECT_EQ(ReadFile(Path("old")), AsBytes("old content"));
    }
    if (c.source) {
      // The reverse: replacing is allowed, so only the link can be the reason. The rows without a
      // source name read from a stream and skip this.
      const Result refused = c.call(true, false, c.source);
      EXPECT_EQ(refused.status, Status::SourceUnreadable) << refused.Message();
      EXPECT_EQ(refused.error, FileError::SymbolicLink);
      EXPECT_EQ(ReadFile(Path("old")), AsBytes("old content"));
    }
    // Runs last because it does overwrite "old". It shows that the same arguments work once both
    // options permit them, so the refusals above were due to the options.
    const Result done = c.call(true, true, c.source ? c.source : "");
    EXPECT_TRUE(done) << done.Message();
    // Puts the content back for the next row, whose refusals are checked against it.
    WriteFile(Path("old"), AsBytes("old content"));
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
  }
}

// Files under /proc say they hold 0 bytes; packing one as if it did would
// write a header that drops its content.
TEST_F(FilesTest, SourceHoldingMoreThanItsSizeIsRefused) {
  if (::access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc here";
  const Result result = PackFile("/proc/self/status", Path("status.pak"));
  EXPECT_EQ(result.status, Status::SourceUnreadable);
  EXPECT_EQ(result.path, "/proc/self/status");
  // The message must say that the file held more than its size promised, not just that it could
  // not be read.
  EXPECT_NE(result.Message().find("grew"), std::string::npos) << result.Message();
  EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(Path("status.pak")));
}

// While it is written an output is either a temporary file that only its
// owner may read, or (where the kernel offers files without a name, and a new
// name is made) nothing in the folder at all; the final name comes last.
TEST_F(FilesTest, OutputIsPrivateUntilItIsInPlace) {
  WriteFile(Path("src"), SampleData(20'000));
  // The empty string stands for no existing file. The two rounds matter because a new name may be
  // written without any visible temporary file, while a replacement must show one.
  for (const char* existing : {"", "old"}) {
    SCOPED_TRACE(*existing ? "replacing a file" : "a new name");
    fs::remove(Path("src.pak"));
    if (*existing) WriteFile(Path("src.pak"), AsBytes(existing));
    std::vector<mode_t> seen;
    int calls = 0;
    bool early = false;
    PackFileOptions options;
    options.progress = [&](std::uint64_t, std::uint64_t) {
      ++calls;
      for (const auto& name : TemporaryFiles(dir.path())) {
        struct stat st {};
        // Looked at from inside the callback, while the output is still being written. A name that
        // is gone by the time of the stat is passed over.
        if (::stat(Path(name).c_str(), &st) == 0) seen.push_back(st.st_mode & 07777);
      }
      // Checked only for a new name; when a file is being replaced, the final name exists from the
      // start.
      early = early || (!*existing && fs::exists(Path("src.pak")));
      return true;
    };
    // Under this mask an ordinary new file would be readable by everyone (0644), so the 0600
    // expected below can only come from asking for it.
    const mode_t mask = ::umask(022);
    const Result result = PackFile(Path("src"), Path("src.pak"), options);
    ::umask(mask);
    ASSERT_TRUE(result) << result.Message();
    ASSERT_GT(calls, 0);
    EXPECT_FALSE(early) << "the final name appeared before the output was complete";
    // For a new name the list may rightly be empty, and then the loop below has nothing to check.
    if (*existing) {
      EXPECT_FALSE(seen.empty()) << "a replacing output has a temporary name";
    }
    for (const mode_t mode : seen) EXPECT_EQ(mode, 0600u);
  }
}

// A link at the destination's name is replaced itself: following it would let
// whoever can write the folder aim the output at any file of the caller's.
TEST_F(FilesTest, SymbolicLinkAsDestinationIsReplacedNotFollowed) {
  const Bytes data = SampleData(2000);
  WriteFile(Path("src"), data);
  WriteFile(Path("target.pak"), AsBytes("old"));
  // One link leads to an existing file and the other to nothing. Following the first would
  // overwrite target.pak; following the second would create missing.pak.
  for (const char* target : {"target.pak", "missing.pak"}) {
    SCOPED_TRACE(target);
    fs::remove(Path("link.pak"));
    fs::create_symlink(target, Path("link.pak"));
    ASSERT_TRUE(PackFile(Path("src"), Path("link.pak")));
    // is_symlink looks at the name itself and not at what it leads to, so this proves that the
    // link is gone. Comparing the content alone would also pass if the output had been written
    // through it.
    EXPECT_FALSE(fs::is_symlink(Path("link.pak")));
    EXPECT_EQ(ReadFile(Path("link.pak")), Pack(data));
    EXPECT_EQ(ReadFile(Path("target.pak")), AsBytes("old"));
    EXPECT_FALSE(fs::exists(Path("missing.pak")));
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
  }
}

TEST_F(FilesTest, TruncatedPackedFileIsReportedAndWritesNothing) {
  const Bytes data = SampleData(20'000);
  const Bytes pak = Pack(data);
  // The test expects at most 48 bytes of output from each byte of stream. For 20,000 bytes that
  // takes 417 bytes (48 * 417 = 20,016), so a file cut below 421 bytes, header included, is not a
  // packed file at all. Keeping 4 or 5 bytes allows 0 or 48 bytes of output and falls under that
  // rule; a longer remainder is a stream that breaks off.
  for (const std::size_t keep : {std::size_t{4}, std::size_t{5}, pak.size() / 2, pak.size() - 1}) {
    SCOPED_TRACE(keep);
    WriteFile(Path("cut.pak"), Bytes(pak.begin(), pak.begin() + static_cast<long>(keep)));
    WriteFile(Path("out"), AsBytes("old content"));
    const Snapshot before = TakeSnapshot(dir.path());
    const Result result = UnpackFile(Path("cut.pak"), Path("out"));
    // Too few bytes for the announced size at all: no packed file.
    const Status expected =
        48 * (keep - HeaderSize) < data.size() ? Status::NotPacked : Status::DataTruncated;
    EXPECT_EQ(result.status, expected);
    EXPECT_EQ(result.path, Path("cut.pak"));
    EXPECT_EQ(TakeSnapshot(dir.path()), before);
    // Testing must reach the same verdict as unpacking, though it has no destination.
    EXPECT_EQ(TestFile(Path("cut.pak")).status, expected);
  }
}

TEST_F(FilesTest, BytesAfterTheStreamAreIgnoredAndCounted) {
  // Size 0 is the delicate one: its stream still has a byte or two of its own, and these must not
  // be counted as appended.
  for (const std::size_t size : {0u, 5u, 10'000u}) {
    SCOPED_TRACE(size);
    const Bytes data = SampleData(size);
    Bytes pak = Pack(data);
    const Bytes extra = AsBytes("appended");
    pak.insert(pak.end(), extra.begin(), extra.end());
    WriteFile(Path("x.pak"), pak);
    const Result result = UnpackFile(Path("x.pak"), Path("x"));
    ASSERT_TRUE(result) << result.Message();
    EXPECT_EQ(ReadFile(Path("x")), data);
    EXPECT_EQ(result.trailingBytes, extra.size());
    EXPECT_EQ(TestFile(Path("x.pak")).trailingBytes, extra.size());
  }
}

// ---- The same file as source and destination ------------------------------

struct SameFileCase {
  const char* name;
  std::string source;  // names in the scratch folder
  std::string dest;
};

TEST_F(FilesTest, SameFileIsRefusedBeforeAnythingIsWritten) {
  // The shared file is itself a valid packed file, so unpacking cannot be refused for its content
  // and must notice that both names lead to one file.
  WriteFile(Path("file"), Pack(SampleData(5000)));
  fs::create_symlink("file", Path("symlink"));
  fs::create_hard_link(Path("file"), Path("hardlink"));
  fs::create_directory(Path("sub"));
  // The link points from "sub" back to the scratch folder, so "sub/up/file" is "file" under a name
  // that a comparison of path strings would take for another.
  fs::create_symlink("..", Path("sub/up"));
  const SameFileCase cases[] = {
      {"same name", "file", "file"},
      {"destination is a symbolic link to the source", "file", "symlink"},
      {"source is a symbolic link to the destination", "symlink", "file"},
      {"destination is a hard link of the source", "file", "hardlink"},
      {"same file through another path", "file", "sub/up/file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot before = TakeSnapshot(dir.path());
    for (const bool pack : {true, false}) {
      // Whichever of the two names is the link, the path reported is the destination as the caller
      // wrote it, not the name it resolves to.
      const Result result =
          pack ? PackFile(Path(c.source), Path(c.dest)) : UnpackFile(Path(c.source), Path(c.dest));
      EXPECT_EQ(result.status, Status::SameFile);
      EXPECT_EQ(result.path, Path(c.dest));
      EXPECT_EQ(TakeSnapshot(dir.path()), before);
      EXPECT_TRUE(TemporaryFiles(Path("sub")).empty());
    }
  }
}

// ---- Failures --------------------------------------------------------------

enum class Op { Compress, Decompress };

struct FailureCase {
  const char* name;
  Op op;
  // Gets the row's own scratch folder, so a row can add folders, pipes or odd files without
  // disturbing the others.
  std::function<void(const ScratchDir&)> setup;  // makes "src" and whatever else is needed
  std::string source;
  std::string dest;
  Status status;
  std::errc error;  // std::errc{} for none, or one not checked
  // Tells which of the two names result.path must carry.
  bool pathIsDest;
};

// Makes no file called "nothing"; the rows for a missing source rely on that. "old" is the
// destination that must survive, and it also serves as a plain file used as if it were a folder in
// "old/out".
void MakeSource(const ScratchDir& d) {
  WriteFile(d / "src", SampleData(10'000));
  WriteFile(d / "src.pak", Pack(SampleData(10'000)));
  WriteFile(d / "old", AsBytes("old content"));
}

TEST_F(FilesTest, EachFailureIsReportedAndChangesNothing) {
  // Permission bits do not hold root back, so the row with a folder closed to writing makes sense
  // only for other users.
  const bool root = ::geteuid() == 0;
  const std::vector<FailureCase> cases = {
      {"missing source", Op::Compress, MakeSource, "nothing", "old", Status::SourceUnreadable,
       std::errc::no_such_file_or_directory, false},
      {"missing packed source", Op::Decompress, MakeSource, "nothing", "old",
       Status::SourceUnreadable, std::errc::no_such_file_or_directory, false},
      {"source is a folder", Op::Compress,
       [](const ScratchDir& d) {
         MakeSource(d);
         fs::create_directory(d / "folder");
       },
       "folder", "old", Status::SourceUnreadable, std::errc::is_a_directory, false},
      {"source is a pipe (and opening it does not wait)", Op::Compress,
       [](const ScratchDir& d) {
         // Nobody opens the other end of the pipe made below, so a plain blocking open for reading
         // would hang the test instead of failing.
         MakeSource(d);
         ::mkfifo((d / "fifo").c_str(), 0600);
       },
       "fifo", "old", Status::SourceUnreadable, std::errc{}, false},
      {"destination folder missing", Op::Compress, MakeSource, "src", "missing/out.pak",
       Status::DestUnwritable, std::errc::no_such_file_or_directory, true},
      {"destination folder is a file", Op::Decompress, MakeSource, "src.pak", "old/out",
       Status::DestUnwritable, std::errc::not_a_directory, true},
      {"destination is a folder", Op::Compress,
       [](const ScratchDir& d) {
         MakeSource(d);
         fs::create_directory(d / "folder");
       },
       "src", "folder", Status::DestUnwritable, std::errc::is_a_directory, true},
      {"destination is a pipe, which stays one", Op::Decompress,
       [](const ScratchDir& d) {
         // Renaming an output onto a pipe would succeed and leave a regular file in its place, so
         // the call has to look at what kind of file is there.
         MakeSource(d);
         ::mkfifo((d / "fifo").c_str(), 0600);
       },
       "src.pak", "fifo", Status::DestUnwritable, std::errc{}, true},
      {"empty destination name", Op::Compress, MakeSource, "src", "", Status::DestUnwritable,
       std::errc::no_such_file_or_directory, true},
      {"packed file of 0 bytes", Op::Decompress,
       [](const ScratchDir& d) {
         MakeSource(d);
         WriteFile(d / "short", {});
       },
       "short", "old", Status::NotPacked, std::errc{}, false},
      {"packed file of 3 bytes", Op::Decompress,
       [](const ScratchDir& d) {
         MakeSource(d);
         // One byte short of the four-byte header, so not even the size can be read.
         WriteFile(d / "short", {1, 0, 0});
       },
       "short", "old", Status::NotPacked, std::errc{}, false},
      {"12-byte file whose header claims 4 GiB", Op::Decompress,
       [](const ScratchDir& d) {
         MakeSource(d);
         WriteFile(d / "claim", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
       },
       "claim", "old", Status::NotPacked, std::errc{}, false},
      {"source of 4 GiB (sparse)", Op::Compress,
       [](const ScratchDir& d) {
         MakeSource(d);
         WriteSparseFile(d / "huge", MaxUnpackedSize);
       },
       "huge", "old", Status::SourceTooLarge, std::errc{}, false},
  };
  std::vector<FailureCase> all = cases;
  if (!root) {
    all.push_back({"destination folder not writable", Op::Compress,
                   [](const ScratchDir& d) {
                     MakeSource(d);
                     // Mode 0500 lets the owner list and enter the folder but not create files in
                     // it. The loop below sets 0700 again at the end of the row; in rows without
                     // this folder that chmod simply fails.
                     fs::create_directory(d / "locked");
                     ::chmod((d / "locked").c_str(), 0500);
                   },
                   "src", "locked/out", Status::DestUnwritable, std::errc::permission_denied,
                   true});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, apart from the fixture's own: several rows create the same names,
    // such as "folder" and "fifo".
    ScratchDir d;
    c.setup(d);
    const std::string source = d / c.source;
    // An empty name must stay empty. Joined to the folder it would become a path, and the row for
    // an empty destination would test something else.
    const std::string dest = c.dest.empty() ? std::string() : d / c.dest;
    const Snapshot before = TakeSnapshot(d.path());
    // Counted after the setup and compared right after the call, so a descriptor the call leaves
    // open shows as a difference of one.
    const int descriptors = OpenDescriptors();
    const Result result = c.op == Op::Compress ? PackFile(source, dest) : UnpackFile(source, dest);
    EXPECT_EQ(result.status, c.status) << result.Message();
    EXPECT_EQ(result.path, c.pathIsDest ? dest : source);
    if (c.error != std::errc{}) {
      EXPECT_TRUE(result.error == c.error) << result.error.message();
    }
    // The full message may add the path or the system's reason, but it must contain the plain
    // description of its status.
    EXPECT_NE(result.Message().find(Describe(c.status)), std::string::npos);
    EXPECT_EQ(TakeSnapshot(d.path()), before);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    ::chmod((d / "locked").c_str(), 0700);
  }
}

// A rename that fails for real: the destination turns into a folder while the
// output is being written.
TEST_F(FilesTest, FailedRenameLeavesNothingBehind) {
  WriteFile(Path("src"), SampleData(20'000));
  PackFileOptions options;
  options.progress = [&](std::uint64_t, std::uint64_t) {
    // The callback may run many times, so the folder is made only once. The name is free when the
    // call starts, so any check of the destination at that point passes and only the final step
    // can fail.
    if (!fs::exists(Path("dest"))) {
      fs::create_directory(Path("dest"));
      WriteFile(Path("dest/inside"), AsBytes("kept"));
    }
    return true;
  };
  const Result result = PackFile(Path("src"), Path("dest"), options);
  EXPECT_EQ(result.status, Status::DestUnwritable);
  EXPECT_EQ(result.path, Path("dest"));
  // Only the presence of an error is checked, not its code.
  EXPECT_TRUE(result.error) << "the system's reason is kept";
  EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
  EXPECT_EQ(ReadFile(Path("dest/inside")), AsBytes("kept"));
}

// A source that loses bytes while it is read would get a header that does
// not match its stream.
TEST_F(FilesTest, SourceThatShrinksWhileReadIsReported) {
  WriteFile(Path("src"), SampleData(40'000));
  WriteFile(Path("out"), AsBytes("old"));
  PackFileOptions options;
  // The source had 40,000 bytes when the call began and is cut to 5,000 at the first report, so it
  // ends 35,000 bytes early. Later reports cut it to the same length again, which changes nothing.
  options.progress = [&](std::uint64_t, std::uint64_t) {
    ::truncate(Path("src").c_str(), 5000);
    return true;
  };
  const Result result = PackFile(Path("src"), Path("out"), options);
  EXPECT_EQ(result.status, Status::SourceUnreadable);
  EXPECT_EQ(result.path, Path("src"));
  EXPECT_EQ(result.error.message(), "file shrank while it was being read");
  EXPECT_EQ(ReadFile(Path("out")), AsBytes("old"));
  EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

// ---- Progress and cancel --------------------------------------------------

struct ProgressLog {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::size_t cancelAt = SIZE_MAX;  // 0-based call that returns false
  // A template because the calls take different option types that share the progress field;
  // packing is the default. The callback keeps a pointer to this log, so the log must stay in
  // place until the call has returned.
  template <typename Options = PackFileOptions>
  Options options() {
    Options o;
    o.progress = [this](std::uint64_t done, std::uint64_t total) {
      calls.emplace_back(done, total);
      // The call has just been added, so size() - 1 is its own index: with cancelAt 3 the fourth
      // call returns false and the log ends with four entries. The default SIZE_MAX is not
      // reached, so nothing is canceled.
      return calls.size() - 1 != cancelAt;
    };
    return o;
  }
};

TEST_F(FilesTest, ProgressIsReportedAtMostOncePerBlock) {
  const Bytes data = SampleData(100'000);
  WriteFile(Path("src"), data);
  ProgressLog packing;
  ASSERT_TRUE(PackFile(Path("src"), Path("src.pak"), packing.options()));
  const std::uint64_t packedSize = ReadFile(Path("src.pak")).size();
  ProgressLog unpacking;
  ASSERT_TRUE(UnpackFile(Path("src.pak"), Path("src.upk"), unpacking.options<UnpackFileOptions>()));

  struct Expect {
    const char* name;
    const ProgressLog& log;
    std::uint64_t total;
    std::uint64_t blocks;
  };
  // Blocks are rounded up: (100,000 + 4,095) / 4,096 gives 25. For unpacking, the 4-byte header is
  // taken off first, as it belongs to no block, but the total still counts the whole packed file.
  for (const Expect& e :
       {Expect{"pack", packing, data.size(), (data.size() + 4095) / 4096},
        Expect{"unpack", unpacking, packedSize, (packedSize - 4 + 4095) / 4096}}) {
    SCOPED_TRACE(e.name);
    ASSERT_FALSE(e.log.calls.empty());
    // An upper bound, not an exact count: one report may cover several blocks.
    EXPECT_LE(e.log.calls.size(), e.blocks);
    std::uint64_t last = 0;
    for (const auto& [done, total] : e.log.calls) {
      // Strictly greater, starting from 0: no report may repeat a value, and the first must
      // already show some progress.
      EXPECT_GT(done, last);
      EXPECT_EQ(total, e.total);
      last = done;
    }
    EXPECT_EQ(last, e.total);
  }
}

// What follows the stream in a file is counted from the file's size: only the
// bytes a check value may take are read, wherever they are, and the progress
// reaches the size all the same.
TEST_F(FilesTest, BytesAfterTheStreamAreCountedFromTheSizeNotRead) {
  const Bytes data = SampleData(20'000);
  PackOptions check;
  check.check = true;
  Bytes checked;
  ASSERT_TRUE(Pack(data, checked, check));
  // The last 16 bytes of an output packed with check on are its check value. Cut off here, they
  // can be put where they do not follow the stream directly.
  const Bytes trailer(checked.end() - 16, checked.end());
  const Bytes extra = RandomData(3 << 20);  // more than any block the decoder keeps
  // 5 GiB is 5,368,709,120 bytes, above the 4,294,967,296 that 32 bits can count, so an offset or
  // trailing count cut to 32 bits would come out wrong.
  const std::uint64_t far = 5ull << 30;     // offsets past 32 bits
  struct Case {
    const char* name;
    Bytes head;          // the file's first bytes
    std::uint64_t hole;  // then this many zero bytes, a hole
    Bytes tail;          // then these
    Status status;
    bool checked;
    std::uint64_t trailing;
  };
  const Case cases[] = {
      {"check value, then much more", checked, 0, extra, Status::Ok, true, extra.size()},
      {"check value, then a hole past 4 GiB", checked, far, {}, Status::Ok, true, far},
      // The stream does not end before it: damage, found at the far end.
      {"a check value only past a hole", Pack(data), far, trailer, Status::CheckMismatch, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pak = Path("x.pak");
    WriteFile(pak, c.head);
    const std::uint64_t size = c.head.size() + c.hole + c.tail.size();
    // Growing a file this way fills it with zeros without writing them. With a hole of 0 the size
    // stays as it is.
    fs::resize_file(PathOf(pak), c.head.size() + c.hole);
    {
      // Append mode places the tail after the hole, wherever that ends.
      std::ofstream out(PathOf(pak), std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(c.tail.data()),
                static_cast<std::streamsize>(c.tail.size()));
    }
    ProgressLog log;
    const Result tested = TestFile(pak, log.options<TestFileOptions>());
    EXPECT_EQ(tested.status, c.status);
    EXPECT_EQ(tested.checked, c.checked);
    if (tested.ok()) {
      EXPECT_EQ(tested.trailingBytes, c.trailing);
      ASSERT_FALSE(log.calls.empty());
      // The last report must equal the file's full size, although most of what follows the stream
      // was never read.
      EXPECT_EQ(log.calls.back().first, size);
    }

    // A file opened as a stream is left where the stream's reads stopped.
    std::error_code error;
    auto file = OpenSourceFile(pak, {}, error);
    ASSERT_TRUE(file) << error.message();
    NullWriteStream nowhere;
    const Result streamed = UnpackStream(*file, nowhere);
    EXPECT_EQ(streamed.status, c.status);
    EXPECT_EQ(streamed.trailingBytes, tested.trailingBytes);
    std::uint8_t next[16];
    // Well over 16 bytes follow the stream in each row, so a full read here proves that the file
    // was not left at its end; there, the read would return 0.
    EXPECT_EQ(ReadFully(*file, next, sizeof next, error), sizeof next) << "not read to the end";
  }
}

TEST_F(FilesTest, CancelLeavesNothingBehind) {
  WriteFile(Path("src"), SampleData(100'000));
  ASSERT_TRUE(PackFile(Path("src"), Path("src.pak")));
  WriteFile(Path("old"), AsBytes("old content"));
  struct Run {
    const char* name;
    bool pack;
    Encoder encoder;
  };
  for (const Run& run : {Run{"pack", true, Encoder::Standard},
                         Run{"pack with the best encoder", true, Encoder::Best},
                         Run{"unpack", false, Encoder::Standard}}) {
    // Call 0 cancels at the first report; call 3 cancels later, after three reports have let the
    // work go on.
    for (const std::size_t at : {0u, 3u}) {
      SCOPED_TRACE(std::string(run.name) + ", canceled at call " + std::to_string(at));
      // One way to run the three rows, so that each can be tried onto an existing destination and
      // onto a new name.
      const auto attempt = [&](ProgressLog& log, const char* dest) {
        if (!run.pack)
          return UnpackFile(Path("src.pak"), Path(dest), log.options<UnpackFileOptions>());
        PackFileOptions options = log.options();
        options.encoder = run.encoder;
        return PackFile(Path("src"), Path(dest), options);
      };
      const Snapshot before = TakeSnapshot(dir.path());
      ProgressLog log;
      log.cancelAt = at;
      const Result result = attempt(log, "old");
      EXPECT_EQ(result.status, Status::Canceled);
      // Canceling is nobody's fault, so no file is named.
      EXPECT_TRUE(result.path.empty());
      EXPECT_EQ(log.calls.size(), at + 1) << "no call after the cancel";
      EXPECT_EQ(TakeSnapshot(dir.path()), before);
      // A used log would not cancel again: after a cancel at call 0 it already holds one entry, so
      // the next call has index 1 and never equals cancelAt.
      ProgressLog fresh;
      fresh.cancelAt = at;
      const Result created = attempt(fresh, "new");
      EXPECT_EQ(created.status, Status::Canceled);
      EXPECT_FALSE(fs::exists(Path("new")));
    }
  }
}

// A front end may throw from its callback; the exception passes through and
// the output is removed on the way.
TEST_F(FilesTest, ExceptionFromProgressPropagatesAndLeavesNothingBehind) {
  WriteFile(Path("src"), SampleData(50'000));
  ASSERT_TRUE(PackFile(Path("src"), Path("src.pak")));
  WriteFile(Path("old"), AsBytes("old content"));
  const Snapshot before = TakeSnapshot(dir.path());
  const ProgressCallback throwing = [](std::uint64_t done, std::uint64_t) -> bool {
    // Reports up to 8,192 bytes, two blocks of 4,096, pass before the throw, so the exception
    // strikes in the middle of the work. When unpacking, done counts packed bytes, so the packed
    // file must also be larger than 8,192 bytes or nothing is thrown.
    if (done > 8192) throw std::runtime_error("stop");
    return true;
  };
  PackFileOptions packing;
  packing.progress = throwing;
  UnpackFileOptions unpacking;
  unpacking.progress = throwing;
  EXPECT_THROW(PackFile(Path("src"), Path("old"), packing), std::runtime_error);
  EXPECT_THROW(UnpackFile(Path("src.pak"), Path("old"), unpacking), std::runtime_error);
  // One comparison covers both calls: "old" still has its content, and neither attempt left a
  // temporary file.
  EXPECT_EQ(TakeSnapshot(dir.path()), before);
}

}  // namespace
}  // namespace vantrel::test
