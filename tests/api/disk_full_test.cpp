// A disk that really fills up: a 64 KiB tmpfs, mounted when running as root.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "test_files.h"
#include "vantrel/files.h"

namespace vantrel::test {
namespace {

// Packs and unpacks onto a tmpfs too small for the output, so that the no-space error comes from
// the kernel and is not injected. SetUp mounts the disk or skips the test; TearDown unmounts it.
// The large sources stay in a second folder outside the mount, so only outputs use up the small
// disk.
class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (::mount("tmpfs", disk_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped, when there is no mount to undo.
    if (mounted_) ::umount2(disk_.path().c_str(), MNT_DETACH);
  }

  std::uint64_t FreeBlocks() const {
    struct statvfs st {};
    ::statvfs(disk_.path().c_str(), &st);
    return st.f_bfree;
  }

  ScratchDir outside_;
  ScratchDir disk_;
  bool mounted_ = false;
};

TEST_F(DiskFullTest, OutputThatDoesNotFitFailsAndLeavesTheOldFile) {
  // The disk holds 65,536 bytes. Random data does not shrink, so 200,000 bytes of it overflow when
  // packed; the 2,000,000 zeros overflow when unpacked.
  WriteFile(outside_ / "random", RandomData(200'000));
  const Bytes zeros(2'000'000, 0);
  WriteFile(outside_ / "zeros.pak", Pack(zeros));
  WriteFile(outside_ / "small", SampleData(3000));

  struct Case {
    const char* name;
    bool pack;
    std::string source;
    std::size_t oldSize;  // size of the destination already on the disk
  };
  const Case cases[] = {
      {"packing incompressible data", true, "random", 100},
      {"unpacking a large output", false, "zeros.pak", 100},
      {"replacing a file whose new content would fit alone", true, "random", 40'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = disk_ / "out";
    WriteFile(dest, SampleData(c.oldSize, 3));
    const Snapshot before = TakeSnapshot(disk_.path());
    // Counted after the old file is written, so its blocks are already taken. The count also
    // catches space held by a file without a name, which a listing of the folder cannot show.
    const std::uint64_t free = FreeBlocks();
    const Result result =
        c.pack ? PackFile(outside_ / c.source, dest) : UnpackFile(outside_ / c.source, dest);
    EXPECT_EQ(result.status, Status::DestUnwritable);
    EXPECT_EQ(result.path, dest);
    EXPECT_TRUE(result.error == std::errc::no_space_on_device) << result.Message();
    EXPECT_EQ(TakeSnapshot(disk_.path()), before);
    EXPECT_EQ(FreeBlocks(), free) << "the partial output's space is given back";
  }

  // What fits is written.
  ASSERT_TRUE(PackFile(outside_ / "small", disk_ / "small.pak"));
  ASSERT_TRUE(UnpackFile(disk_ / "small.pak", disk_ / "small"));
  EXPECT_EQ(ReadFile(disk_ / "small"), SampleData(3000));
}

}  // namespace
}  // namespace vantrel::test
