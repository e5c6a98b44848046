// Names swapped at the worst moments, through a file layer that runs a step
// exactly there: between choosing a source and opening it, between opening
// it and creating the output, and between writing an output and putting it
// in place. No timing is involved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "files/file_calls.h"
#include "files/file_system.h"
#include "test_files.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using detail::FileInfo;
using detail::FileSystem;
using detail::InputFile;
using detail::NativeFileSystem;
using detail::OutputFile;

using Step = std::function<void()>;

// Runs chosen steps in the middle of a real compression to the file system and checks how it ends.
// SteppedFileSystem passes its calls on to the native layer, running beforeOpen ahead of opening
// the source, and wraps each created output in a SteppedOutput, which runs beforeRename ahead of
// the final rename. The tests plant links or files in those steps, then look at the Result, the
// names left in the scratch directory and the contents of the files that had to stay untouched.
class SteppedOutput final : public OutputFile {
 public:
  SteppedOutput(std::unique_ptr<OutputFile> inner, const Step& beforeRename)
      : inner_(std::move(inner)), beforeRename_(beforeRename) {}
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    inner_->Write(buffer, count, error);
  }
  void SetMode(std::uint32_t mode) override { inner_->SetMode(mode); }
  void SetOwner(std::uint32_t uid, std::uint32_t gid) override { inner_->SetOwner(uid, gid); }
  void SetModificationTime(std::int64_t t) override { inner_->SetModificationTime(t); }
  std::error_code Sync() override { return inner_->Sync(); }
  std::error_code Close() override { return inner_->Close(); }
  std::error_code Rename() override {
    // An unset step is skipped, since calling an empty std::function throws.
    if (beforeRename_) beforeRename_();
    return inner_->Rename();
  }
  void Discard() override { inner_->Discard(); }

 private:
  std::unique_ptr<OutputFile> inner_;
  // Refers to the step held by the SteppedFileSystem that made this output, so that object must
  // outlive it, and a step set after the output was created still runs.
  const Step& beforeRename_;
};

class SteppedFileSystem final : public FileSystem {
 public:
  Step beforeOpen;
  Step beforeCreate;
  Step beforeRename;
  std::error_code Stat(const FileAt& path, FileInfo& info) override {
    return NativeFileSystem().Stat(path, info);
  }
  std::error_code OpenInput(const FileAt& path, const SourceOptions& rules,
                            std::unique_ptr<InputFile>& file) override {
    if (beforeOpen) beforeOpen();
    return NativeFileSystem().OpenInput(path, rules, file);
  }
  std::error_code CreateOutput(const FileAt& finalPath, bool replace,
                               std::unique_ptr<OutputFile>& file) override {
    if (beforeCreate) beforeCreate();
    std::unique_ptr<OutputFile> inner;
    if (auto error = NativeFileSystem().CreateOutput(finalPath, replace, inner)) return error;
    file = std::make_unique<SteppedOutput>(std::move(inner), beforeRename);
    return {};
  }
};

// Uses lstat, so a link gives its own device and inode rather than those of its target.
FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

class RacesTest : public ::testing::Test {
 public:
  // Public because the swap test calls it again for each case, after GoogleTest's own call, to put
  // back the files that the previous case moved or replaced.
  void SetUp() override {
    WriteFile(Path("planned"), SampleData(20'000, 1));
    WriteFile(Path("private"), AsBytes("the private file of someone else"));
    WriteFile(Path("victim"), AsBytes("a file outside the tree"));
  }
  ScratchDir dir;
  std::string Path(const std::string& name) const { return dir / name; }
};

// The planned source is swapped for another file after it was chosen: the
// open file is checked, not the name.
TEST_F(RacesTest, SourceSwappedBeforeOpeningIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const RacesTest&)> swap;
    const char* reason;
  };
  const Case cases[] = {
      {"ForALink",
       [](const RacesTest& t) {
         fs::remove(t.Path("planned"));
         fs::create_symlink(t.Path("private"), t.Path("planned"));
       },
       "symbolic link"},
      {"ForAnotherFile",
       [](const RacesTest& t) { fs::rename(t.Path("private"), t.Path("planned")); }, "replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PackFileOptions options;
    options.followSourceLink = false;
    options.sourceIdentity = IdentityOf(Path("planned"));
    SteppedFileSystem files;
    files.beforeOpen = [&] { c.swap(*this); };
    const Result result =
        detail::PackFileWith(files, FileAt(Path("planned")), FileAt(Path("planned.pak")), options);
    EXPECT_EQ(result.status, Status::SourceUnreadable);
    EXPECT_NE(result.Message().find(c.reason), std::string::npos) << result.Message();
    EXPECT_FALSE(fs::exists(Path("planned.pak")));
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    fs::remove(Path("planned"));
  }
}

// Something appears at the output's name while it is written: a link is
// replaced itself, never followed; without leave to replace, nothing is.
TEST_F(RacesTest, NamePlantedBeforeTheRenameIsNeverFollowed) {
  struct Case {
    const char* name;
    bool link;
    bool replace;
  };
  for (const Case& c : {Case{"LinkReplaced", true, true}, Case{"LinkKept", true, false},
                        Case{"FileReplaced", false, true}, Case{"FileKept", false, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("out.pak"));
    SteppedFileSystem files;
    files.beforeRename = [&] {
      if (c.link) {
        fs::create_symlink(Path("victim"), Path("out.pak"));
      } else {
        WriteFile(Path("out.pak"), AsBytes("planted"));
      }
    };
    PackFileOptions options;
    options.replaceDestination = c.replace;
    const Result result =
        detail::PackFileWith(files, FileAt(Path("planned")), FileAt(Path("out.pak")), options);
    EXPECT_EQ(ReadFile(Path("victim")), AsBytes("a file outside the tree"));
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    if (c.replace) {
      ASSERT_TRUE(result) << result.Message();
      EXPECT_FALSE(fs::is_symlink(Path("out.pak")));
      EXPECT_EQ(ReadFile(Path("out.pak")), Pack(ReadFile(Path("planned"))));
    } else {
      EXPECT_EQ(result.status, Status::DestUnwritable);
      EXPECT_EQ(result.error, std::errc::file_exists);
      EXPECT_EQ(fs::is_symlink(Path("out.pak")), c.link);
    }
  }
}

// The source's folder trades places with a link to a folder outside, in one
// step, at each moment of a call through the held folder: the work stays in
// the folder that was opened, now under the link's old name, and nothing
// outside is read, created or replaced.
TEST_F(RacesTest, FolderExchangedWithALinkNeverRedirectsAHeldFolder) {
  struct Case {
    const char* name;
    Step SteppedFileSystem::*step;
    bool unpack;
  };
  const Case cases[] = {
      {"PackingBeforeTheSourceIsOpened", &SteppedFileSystem::beforeOpen, false},
      {"PackingBeforeTheOutputIsCreated", &SteppedFileSystem::beforeCreate, false},
      {"PackingBeforeTheOutputIsRenamed", &SteppedFileSystem::beforeRename, false},
      {"UnpackingBeforeTheOutputIsCreated", &SteppedFileSystem::beforeCreate, true},
      {"UnpackingBeforeTheOutputIsRenamed", &SteppedFileSystem::beforeRename, true},
  };
  const std::vector<std::uint8_t> data = SampleData(20'000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("t"));
    fs::remove_all(Path("outside"));
    fs::create_directories(Path("t/sub"));
    fs::create_directories(Path("outside"));
    WriteFile(Path("t/sub/f"), data);
    WriteFile(Path("t/sub/f.pak"), Pack(data));
    // Names outside that the same calls by path would now reach: the
    // source's second name, and a file of someone else's to be replaced.
    fs::create_hard_link(Path(c.unpack ? "t/sub/f.pak" : "t/sub/f"),
                         Path(c.unpack ? "outside/f.pak" : "outside/f"));
    WriteFile(Path(c.unpack ? "outside/f" : "outside/f.pak"), AsBytes("someone else's"));
    fs::create_directory_symlink("../outside", Path("t/link"));

    std::error_code error;
    const Folder sub = Folder::Open(Path("t/sub"), error);
    ASSERT_FALSE(error) << error.message();
    SteppedFileSystem files;
    files.*c.step = [&] {
      ASSERT_EQ(::renameat2(AT_FDCWD, Path("t/sub").c_str(), AT_FDCWD, Path("t/link").c_str(),
                            RENAME_EXCHANGE),
                0);
    };
    const FileAt source(sub, c.unpack ? "f.pak" : "f");
    const FileAt dest(sub, c.unpack ? "f" : "f.pak");
    const Result result = c.unpack ? detail::UnpackFileWith(files, source, dest, {})
                                   : detail::PackFileWith(files, source, dest, {});
    ASSERT_TRUE(result) << result.Message();
    EXPECT_TRUE(fs::is_symlink(Path("t/sub")));
    EXPECT_EQ(ReadFile(Path("t/link/f")), data);
    EXPECT_EQ(ReadFile(Path("t/link/f.pak")), Pack(data));
    EXPECT_EQ(ReadFile(Path(c.unpack ? "outside/f" : "outside/f.pak")), AsBytes("someone else's"));
    EXPECT_TRUE(TemporaryFiles(Path("outside")).empty());
    EXPECT_TRUE(TemporaryFiles(Path("t/link")).empty());
  }
}

}  // namespace
}  // namespace vantrel::test
