// The file-level API on Windows: packed files byte for byte equal to those
// packed elsewhere, names that only the wide-character functions can spell,
// the same-file check through other names, a destination that is only ever
// replaced by a complete file, and files named in a held folder staying in
// that folder when a junction takes its place.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "sha256.h"
#include "vantrel/files.h"
#include "whole_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

Bytes BytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// Text that packs with many matches of all lengths.
Bytes SampleText(std::size_t size) {
  static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon, "};
  std::mt19937 random(7);
  Bytes text;
  while (text.size() < size) {
    const std::string word = words[random() % 5];
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(size);
  return text;
}

// Holds a file open the way another program might, sharing as told.
class Holder {
 public:
  Holder(const fs::path& path, DWORD access, DWORD share)
      : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (ok()) CloseHandle(handle_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("vantrel-") + info->test_suite_name() + "-" +
                                        info->name() + "-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path Path(const fs::path& name) const { return dir_ / name; }

  // Every name in the folder: a failed run must leave no temporary file.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// Golden packed files: the same bytes as on every other platform.
TEST_F(WindowsFiles, PackedFilesMatchTheGoldenBytes) {
  struct Case {
    const char* name;
    std::string source;
    Bytes packed;
  };
  const Case cases[] = {
      {"empty", "", {0x00, 0x00, 0x00, 0x00, 0xC6, 0x00}},
      {"abcabcabc", "abcabcabc", {0x09, 0x00, 0x00, 0x00, 0xF6, 0xFB, 0xBD, 0xF1, 0xE0, 0x20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = Path(std::string(c.name) + ".txt");
    const fs::path packed = Path(std::string(c.name) + ".pak");
    const fs::path restored = Path(std::string(c.name) + ".upk");
    vantrel::test::WriteFile(source, BytesOf(c.source));
    const vantrel::Result pack = vantrel::PackFile(Utf8(source), Utf8(packed));
    ASSERT_TRUE(pack.ok()) << pack.Message();
    EXPECT_EQ(vantrel::test::ReadFile(packed), c.packed);
    const vantrel::Result unpack = vantrel::UnpackFile(Utf8(packed), Utf8(restored));
    ASSERT_TRUE(unpack.ok()) << unpack.Message();
    EXPECT_EQ(vantrel::test::ReadFile(restored), BytesOf(c.source));
  }
}

TEST_F(WindowsFiles, CorpusPacksAsOnLinux) {
  VANTREL_NEED_CORPUS();
  const fs::path corpus = vantrel::test::CorpusDir();
  for (const vantrel::test::GoldenFile& c : vantrel::test::GoldenFiles()) {
    SCOPED_TRACE(c.name);
    const fs::path source = corpus / c.name;
    const fs::path packed = Path(std::string(c.name) + ".pak");
    const fs::path restored = Path(std::string(c.name) + ".upk");
    const Bytes original = vantrel::test::ReadFile(source);
    ASSERT_EQ(original.size(), c.size);
    const vantrel::Result pack = vantrel::PackFile(Utf8(source), Utf8(packed));
    ASSERT_TRUE(pack.ok()) << pack.Message();
    const Bytes bytes = vantrel::test::ReadFile(packed);
    EXPECT_EQ(bytes.size(), c.packedSize);
    EXPECT_EQ(vantrel::test::Sha256Hex(bytes), c.sha256);
    const vantrel::Result unpack = vantrel::UnpackFile(Utf8(packed), Utf8(restored));
    ASSERT_TRUE(unpack.ok()) << unpack.Message();
    EXPECT_TRUE(vantrel::test::ReadFile(restored) == original);
  }
}

// Outside any one ANSI code page: only the W functions can open such a file.
TEST_F(WindowsFiles, NamesOutsideTheCodePage) {
  const fs::path source = Path(u8"Ünïcödé — 日本.txt");
  const fs::path packed = Path(u8"Ünïcödé — 日本.pak");
  const fs::path restored = Path(u8"Ünïcödé — 日本.upk");
  const Bytes text = SampleText(10000);
  vantrel::test::WriteFile(source, text);

  const vantrel::Result pack = vantrel::PackFile(Utf8(source), Utf8(packed));
  ASSERT_TRUE(pack.ok()) << pack.Message();
  const vantrel::Result unpack = vantrel::UnpackFile(Utf8(packed), Utf8(restored));
  ASSERT_TRUE(unpack.ok()) << unpack.Message();
  EXPECT_TRUE(vantrel::test::ReadFile(restored) == text);
  // The names on the disk are the very ones asked for, and nothing else is there.
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Ünïcödé — 日本.pak", L"Ünïcödé — 日本.txt",
                                                L"Ünïcödé — 日本.upk"}));

  const vantrel::Result missing =
      vantrel::PackFile(Utf8(Path(u8"日本-missing.txt")), Utf8(Path(u8"日本-missing.pak")));
  EXPECT_EQ(missing.status, vantrel::Status::SourceUnreadable);
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_NE(missing.Message().find(Utf8(Path(u8"日本-missing.txt"))), std::string::npos)
      << missing.Message();
}

// Bytes that are not UTF-8 name no file: a lenient conversion would turn them
// into U+FFFD and open whatever file bears that name.
TEST_F(WindowsFiles, InvalidUtf8NameIsRefused) {
  vantrel::test::WriteFile(Path(L"bad-\uFFFD\uFFFD.txt"), BytesOf("not this one"));
  const vantrel::Result result =
      vantrel::PackFile(Utf8(dir_) + "\\bad-\xff\xfe.txt", Utf8(Path("out.pak")));
  EXPECT_EQ(result.status, vantrel::Status::SourceUnreadable);
  EXPECT_EQ(result.error, std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category()))
      << result.Message();
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"bad-\uFFFD\uFFFD.txt"});
}

// Another name of the source, found before anything is written.
TEST_F(WindowsFiles, SameFileAsSourceAndDestinationIsRefused) {
  const fs::path file = Path("data.pak");
  const Bytes content = vantrel::Pack(SampleText(5000));
  vantrel::test::WriteFile(file, content);
  ASSERT_TRUE(CreateHardLinkW(Path("link.pak").c_str(), file.c_str(), nullptr)) << GetLastError();

  const std::string name = Utf8(file);
  const std::string others[] = {
      name,
      Utf8(Path("DATA.PAK")),        // names are case-blind
      Utf8(dir_) + "\\.\\data.pak",  // another spelling of the path
      Utf8(dir_) + "/data.pak",      // forward slashes
      Utf8(Path("link.pak")),        // a hard link
  };
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    const vantrel::Result pack = vantrel::PackFile(name, other);
    EXPECT_EQ(pack.status, vantrel::Status::SameFile) << pack.Message();
    const vantrel::Result unpack = vantrel::UnpackFile(name, other);
    EXPECT_EQ(unpack.status, vantrel::Status::SameFile) << unpack.Message();
    EXPECT_EQ(vantrel::test::ReadFile(file), content);
  }
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"data.pak", L"link.pak"}));
}

// Every failed run leaves the old destination as it was, and no temporary file.
TEST_F(WindowsFiles, ExistingDestinationSurvivesAFailedRun) {
  const Bytes old = BytesOf("the old destination\r\n");
  const fs::path source = Path("source.txt");
  const fs::path dest = Path("dest.out");
  const Bytes text = SampleText(100000);
  vantrel::test::WriteFile(source, text);
  Bytes cut = vantrel::Pack(text);
  cut.resize(cut.size() / 2);
  vantrel::test::WriteFile(Path("cut.pak"), cut);

  struct Case {
    const char* name;
    bool compress;
    fs::path source;
    bool holdSource;  // another program writes the source, sharing all
    bool holdDest;    // another program holds the destination, sharing nothing
    vantrel::Status status;
    const fs::path* failing;  // the file the message must name
  };
  const Case cases[] = {
      {"truncated packed file", false, Path("cut.pak"), false, false,
       vantrel::Status::DataTruncated, nullptr},
      // Reading shares with readers only, so a writer keeps us out.
      {"source being written", true, source, true, false, vantrel::Status::SourceUnreadable,
       &source},
      {"destination held", true, source, false, true, vantrel::Status::DestUnwritable, &dest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantrel::test::WriteFile(dest, old);
    const auto before = Names();
    vantrel::Result result;
    {
      std::unique_ptr<Holder> sourceHolder, destHolder;
      if (c.holdSource) {
        sourceHolder =
            std::make_unique<Holder>(c.source, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(sourceHolder->ok()) << GetLastError();
      }
      if (c.holdDest) {
        destHolder = std::make_unique<Holder>(dest, GENERIC_READ, 0);
        ASSERT_TRUE(destHolder->ok()) << GetLastError();
      }
      result = c.compress ? vantrel::PackFile(Utf8(c.source), Utf8(dest))
                          : vantrel::UnpackFile(Utf8(c.source), Utf8(dest));
    }
    EXPECT_EQ(result.status, c.status) << result.Message();
    if (c.failing) {
      // The system's reason, under the file's name.
      EXPECT_EQ(result.error.category(), std::system_category());
      EXPECT_EQ(result.Message().rfind(Utf8(*c.failing) + ": ", 0), 0u) << result.Message();
      EXPECT_GT(result.Message().size(), Utf8(*c.failing).size() + 2);
    }
    EXPECT_EQ(vantrel::test::ReadFile(dest), old);
    EXPECT_EQ(Names(), before);
  }

  const vantrel::Result noFolder =
      vantrel::PackFile(Utf8(source), Utf8(Path("missing") / "dest.pak"));
  EXPECT_EQ(noFolder.status, vantrel::Status::DestUnwritable);
  EXPECT_EQ(noFolder.error, std::errc::no_such_file_or_directory);
}

// A replaced destination is the new file, shorter than the old one included;
// readers that share reading do not stand in the way of reading the source.
TEST_F(WindowsFiles, ReplacesAnExistingDestination) {
  const fs::path source = Path("source.txt");
  const fs::path dest = Path("source.pak");
  const Bytes text = SampleText(3000);
  vantrel::test::WriteFile(source, text);
  vantrel::test::WriteFile(dest, Bytes(50000, 0xAB));
  {
    Holder reader(source, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.ok());
    const vantrel::Result pack = vantrel::PackFile(Utf8(source), Utf8(dest));
    ASSERT_TRUE(pack.ok()) << pack.Message();
  }
  EXPECT_EQ(vantrel::test::ReadFile(dest), vantrel::Pack(text));
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"source.pak", L"source.txt"}));
}

// Folders and devices are not files to read or to replace.
TEST_F(WindowsFiles, FoldersAndDevicesAreRefused) {
  fs::create_directory(Path("folder"));
  const std::string file = Utf8(Path("file.txt"));
  vantrel::test::WriteFile(Path("file.txt"), BytesOf("some text"));
  struct Case {
    const char* name;
    std::string source;
    std::string dest;
    vantrel::Status status;
    bool directory;  // the reason is "is a directory"
  };
  const Case cases[] = {
      {"folder as source", Utf8(Path("folder")), Utf8(Path("out.pak")),
       vantrel::Status::SourceUnreadable, true},
      {"device as source", "NUL", Utf8(Path("out.pak")), vantrel::Status::SourceUnreadable, false},
      {"folder as destination", file, Utf8(Path("folder")), vantrel::Status::DestUnwritable, true},
      {"device as destination", file, "NUL", vantrel::Status::DestUnwritable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vantrel::Result result = vantrel::PackFile(c.source, c.dest);
    EXPECT_EQ(result.status, c.status) << result.Message();
    if (c.directory) {
      EXPECT_EQ(result.error, std::errc::is_a_directory) << result.Message();
    }
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"file.txt", L"folder"}));
  }
  EXPECT_TRUE(fs::is_empty(Path("folder")));
}

// The volume and file index of what `path` leads to; none if nothing.
std::optional<std::pair<DWORD, std::uint64_t>> FileIndexOf(const fs::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!got) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

// Makes `link` a junction to the folder `target`, in place of a junction
// there. Wine has no junctions, but shows a unix symbolic link to a folder as
// one in listings and follows it as Windows follows a junction: there the
// link is made by ln itself, which wine starts as it would a Windows program.
::testing::AssertionResult MakeJunction(const fs::path& link, const fs::path& target) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  using UnixName = char*(CDECL*)(const wchar_t*);
  using DosName = wchar_t*(CDECL*)(const char*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  const auto dosName = reinterpret_cast<DosName>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (unixName && dosName) {
    const std::string from = unixName(fs::absolute(target).c_str());
    const std::string at = unixName(fs::absolute(link).c_str());
    const wchar_t* ln = dosName("/bin/ln");
    if (!ln) return ::testing::AssertionFailure() << "no /bin/ln";
    std::wstring line =
        L"ln -sfn \"" + fs::path(from).wstring() + L"\" \"" + fs::path(at).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(ln, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
      return ::testing::AssertionFailure() << "ln: " << GetLastError();
    // Wine gives no handle to wait on for a unix program: the link is
    // there once it leads to the target.
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    const auto index = FileIndexOf(target);
    for (int wait = 0; wait < 200 && (!index || FileIndexOf(link) != index); ++wait) Sleep(50);
  } else {
    RemoveDirectoryW(link.c_str());  // a junction goes, not what it leads to
    if (!CreateDirectoryW(link.c_str(), nullptr))
      return ::testing::AssertionFailure() << "mkdir: " << GetLastError();
    const HANDLE handle =
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return ::testing::AssertionFailure() << "open: " << GetLastError();
    // The system's mount point data: the NT name the junction leads to, and
    // the name shown for it, each NUL-terminated.
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    struct MountPoint {
      DWORD tag;
      WORD dataLength;
      WORD reserved;
      WORD substituteOffset, substituteLength, printOffset, printLength;
      wchar_t names[1024];
    } data{};
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = static_cast<WORD>(substitute.size() * 2);
    data.printOffset = static_cast<WORD>(data.substituteLength + 2);
    data.printLength = static_cast<WORD>(print.size() * 2);
    std::memcpy(data.names, substitute.c_str(), data.substituteLength);
    std::memcpy(reinterpret_cast<char*>(data.names) + data.printOffset, print.c_str(),
                data.printLength);
    data.dataLength = static_cast<WORD>(8 + data.printOffset + data.printLength + 2);
    DWORD returned = 0;
    const BOOL set = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &data, 8u + data.dataLength,
                                     nullptr, 0, &returned, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!set) return ::testing::AssertionFailure() << "junction: " << error;
  }
  if (FileIndexOf(link) != FileIndexOf(target))
    return ::testing::AssertionFailure() << "leads elsewhere";
  const DWORD attributes = GetFileAttributesW(link.c_str());
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(link.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "not made";
  FindClose(search);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return ::testing::AssertionFailure() << "not a junction: " << found.dwFileAttributes;
  return ::testing::AssertionSuccess();
}

// Wine moves and deletes files by the unix path it noted when they were
// opened: a folder moved after it was opened has a stale one, so a move or
// a deletion through a handle in it fails, or finds another file there.
bool RenamesByPath() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A folder is held open on t\d, then the name t\d is made a junction to a
// folder outside: each call through the held folder reads, writes and
// removes in the folder that was held, never outside, and a junction is
// never opened as a folder nor read as a file when links are not followed.
TEST_F(WindowsFiles, JunctionSwappedInAfterTheFolderIsHeldIsNeverFollowed) {
  enum class Seam {
    Moved,      // t\d itself moved to t\moved
    Repointed,  // t\d was a junction to t\real, and now leads outside
  };
  enum class Call { Compress, Decompress, Replace, Remove };
  struct Case {
    const char* name;
    Seam seam;
    Call call;
  };
  const Case cases[] = {
      {"compress, folder moved", Seam::Moved, Call::Compress},
      {"compress, junction repointed", Seam::Repointed, Call::Compress},
      {"decompress, folder moved", Seam::Moved, Call::Decompress},
      {"decompress, junction repointed", Seam::Repointed, Call::Decompress},
      {"replace, folder moved", Seam::Moved, Call::Replace},
      {"replace, junction repointed", Seam::Repointed, Call::Replace},
      {"remove, folder moved", Seam::Moved, Call::Remove},
      {"remove, junction repointed", Seam::Repointed, Call::Remove},
  };
  const Bytes inside = SampleText(5000);
  const Bytes outsideText = BytesOf("the folder outside, which nothing may touch\n");
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = Path(std::to_string(++number));
    const fs::path t = root / "t";
    const fs::path outside = root / "outside";
    fs::create_directories(t);
    fs::create_directories(outside);
    const fs::path held = c.seam == Seam::Moved ? t / "moved" : t / "real";
    const fs::path first = c.seam == Seam::Moved ? t / "d" : t / "real";
    fs::create_directories(first);
    if (c.seam == Seam::Repointed) {
      ASSERT_TRUE(MakeJunction(t / "d", first));
    }
    for (const fs::path& folder : {first, outside}) {
      const bool in = folder == first;
      vantrel::test::WriteFile(folder / "data.txt", in ? inside : outsideText);
      vantrel::test::WriteFile(folder / "data.pak", vantrel::Pack(in ? inside : outsideText));
      vantrel::test::WriteFile(folder / "dest.pak", BytesOf(in ? "old inside" : "old outside"));
      vantrel::test::WriteFile(folder / "victim", BytesOf(in ? "inside" : "outside"));
    }

    std::error_code error;
    const vantrel::Folder folder = vantrel::Folder::Open(Utf8(t / "d"), error);
    ASSERT_TRUE(folder.IsOpen()) << error.message();
    vantrel::FileStatus victim;
    ASSERT_FALSE(folder.Stat("victim", false, victim));
    // The seam.
    if (c.seam == Seam::Moved) {
      ASSERT_TRUE(MoveFileW((t / "d").c_str(), held.c_str()));
    }
    ASSERT_TRUE(MakeJunction(t / "d", outside));
    ASSERT_EQ(vantrel::test::ReadFile(t / "d" / "victim"),
              BytesOf("outside"));  // the path leads outside now

    // Where the system moves and deletes by a path it noted before the
    // seam, the call fails or does nothing, but still touches nothing outside.
    const bool exact = c.seam != Seam::Moved || !RenamesByPath();
    vantrel::PackFileOptions options;
    switch (c.call) {
      case Call::Compress:
      case Call::Replace: {
        options.replaceDestination = c.call == Call::Replace;
        const char* dest = c.call == Call::Replace ? "dest.pak" : "new.pak";
        const vantrel::Result result = vantrel::PackFile(vantrel::FileAt(folder, "data.txt"),
                                                         vantrel::FileAt(folder, dest), options);
        if (exact) {
          ASSERT_TRUE(result.ok()) << result.Message();
          EXPECT_EQ(vantrel::test::ReadFile(held / dest), vantrel::Pack(inside));
        }
        break;
      }
      case Call::Decompress: {
        const vantrel::Result result = vantrel::UnpackFile(vantrel::FileAt(folder, "data.pak"),
                                                           vantrel::FileAt(folder, "new.txt"));
        if (exact) {
          ASSERT_TRUE(result.ok()) << result.Message();
          EXPECT_EQ(vantrel::test::ReadFile(held / "new.txt"), inside);
        }
        break;
      }
      case Call::Remove: {
        const std::error_code removed = folder.Remove("victim", victim.identity);
        if (exact) {
          EXPECT_FALSE(removed) << removed.message();
          EXPECT_FALSE(fs::exists(held / "victim"));
        }
        break;
      }
    }
    // Outside, everything is as it was, and nothing was added.
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(outside))
      names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"data.pak", L"data.txt", L"dest.pak", L"victim"}));
    EXPECT_EQ(vantrel::test::ReadFile(outside / "data.txt"), outsideText);
    EXPECT_EQ(vantrel::test::ReadFile(outside / "dest.pak"), BytesOf("old outside"));
    EXPECT_EQ(vantrel::test::ReadFile(outside / "victim"), BytesOf("outside"));
    EXPECT_EQ(vantrel::test::ReadFile(held / "data.txt"), inside);
  }
}

// A junction at a name is seen as a link: never opened as a folder, nor read
// as a file when links are not followed, and listed as what it is.
TEST_F(WindowsFiles, JunctionAtANameIsALink) {
  const fs::path t = Path("t");
  fs::create_directories(t / "real");
  fs::create_directories(Path("outside"));
  vantrel::test::WriteFile(Path("outside") / "data.txt", BytesOf("outside"));
  ASSERT_TRUE(MakeJunction(t / "j", Path("outside")));
  std::error_code error;
  const vantrel::Folder folder = vantrel::Folder::Open(Utf8(t), error);
  ASSERT_TRUE(folder.IsOpen()) << error.message();
  const vantrel::Folder outside = vantrel::Folder::Open(Utf8(Path("outside")), error);
  ASSERT_TRUE(outside.IsOpen()) << error.message();

  const vantrel::Folder through = folder.OpenFolder("j", error);
  EXPECT_FALSE(through.IsOpen());
  EXPECT_EQ(error, vantrel::FileError::SymbolicLink) << error.message();
  const vantrel::Folder real = folder.OpenFolder("real", error);
  EXPECT_TRUE(real.IsOpen()) << error.message();

  struct Case {
    const char* name;
    bool followLink;
    std::error_code error;
  };
  const Case cases[] = {
      {"not following", false, make_error_code(vantrel::FileError::SymbolicLink)},
      {"following", true, std::make_error_code(std::errc::is_a_directory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantrel::PackFileOptions options;
    options.followSourceLink = c.followLink;
    const vantrel::Result result =
        vantrel::PackFile(vantrel::FileAt(folder, "j"), vantrel::FileAt(folder, "j.pak"), options);
    EXPECT_EQ(result.status, vantrel::Status::SourceUnreadable) << result.Message();
    EXPECT_EQ(result.error, c.error) << result.Message();
  }

  vantrel::FileStatus status;
  ASSERT_FALSE(folder.Stat("j", false, status));
  EXPECT_EQ(status.kind, vantrel::FileKind::SymbolicLink);
  ASSERT_FALSE(folder.Stat("j", true, status));
  EXPECT_EQ(status.kind, vantrel::FileKind::Folder);
  EXPECT_EQ(status.identity, outside.Identity());
  std::vector<vantrel::Folder::Entry> entries;
  ASSERT_FALSE(folder.List(entries));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "j");
  EXPECT_EQ(entries[0].kind, vantrel::FileKind::SymbolicLink);
  EXPECT_EQ(entries[1].name, "real");
  EXPECT_EQ(entries[1].kind, vantrel::FileKind::Folder);
  EXPECT_EQ(vantrel::test::ReadFile(Path("outside") / "data.txt"), BytesOf("outside"));
}

// A source that ends the process while the output is being written, the way
// the tool's console control handler does: the temporary files are marked
// through their handles, and the process ends without closing anything.
class EndsTheProcess : public vantrel::ReadStream {
 public:
  std::size_t Read(void*, std::size_t, std::error_code&) override {
    vantrel::RemovePendingTemporaryFiles();
    ExitProcess(3);
  }
  std::optional<std::uint64_t> Size() const override { return 1000; }
};

// Run as its own process by the test below, in the folder it names.
TEST(WindowsPendingFiles, EndedProcess) {
  const char* folderPath = std::getenv("VANTREL_TEST_PENDING_FOLDER");
  if (!folderPath) GTEST_SKIP() << "run by WindowsFiles.TemporaryFilesGoWhenTheProcessEnds";
  std::error_code error;
  const vantrel::Folder folder = vantrel::Folder::Open(folderPath, error);
  ASSERT_TRUE(folder.IsOpen()) << error.message();
  EndsTheProcess source;
  const vantrel::Result result = vantrel::PackToFile(source, vantrel::FileAt(folder, "out.pak"));
  FAIL() << "still running: " << result.Message();
}

// The temporary file goes with the process that the handler ended.
TEST_F(WindowsFiles, TemporaryFilesGoWhenTheProcessEnds) {
  fs::create_directories(Path("d"));
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  SetEnvironmentVariableW(L"VANTREL_TEST_PENDING_FOLDER", Path("d").c_str());
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsPendingFiles.*";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(L"VANTREL_TEST_PENDING_FOLDER", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(code, 3u);  // it ended with its output half written
  EXPECT_TRUE(fs::is_empty(Path("d")));
}

// Once the handler has marked an output, it is never put in place.
TEST_F(WindowsFiles, MarkedOutputIsNeverPutInPlace) {
  class MarksItsOutput : public vantrel::ReadStream {
   public:
    std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
      if (done_) return 0;
      vantrel::RemovePendingTemporaryFiles();
      done_ = true;
      std::memset(buffer, 'a', count < 10 ? count : 10);
      return count < 10 ? count : 10;
    }
    std::optional<std::uint64_t> Size() const override { return 10; }

   private:
    bool done_ = false;
  };
  std::error_code error;
  const vantrel::Folder folder = vantrel::Folder::Open(Utf8(dir_), error);
  ASSERT_TRUE(folder.IsOpen()) << error.message();
  MarksItsOutput source;
  const vantrel::Result result = vantrel::PackToFile(source, vantrel::FileAt(folder, "out.pak"));
  EXPECT_EQ(result.status, vantrel::Status::DestUnwritable) << result.Message();
  EXPECT_TRUE(Names().empty());
}

// Standard input and output carry bytes as they are: no CR LF translation, and
// a pipe whose writer has gone is the end of the input, not an error.
TEST(WindowsStandardStreams, MoveBytesUnchanged) {
  const Bytes bytes = {'a', '\n', 'b', '\r', '\n', 0x1A, 'c', 0x00, 0xFF};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));

  const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  std::error_code error;
  vantrel::StandardOutput()->Write(bytes.data(), bytes.size(), error);
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  CloseHandle(writeEnd);
  ASSERT_FALSE(error) << error.message();

  const HANDLE savedIn = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, readEnd);
  const auto input = vantrel::StandardInput();
  Bytes got;
  std::uint8_t buffer[4];
  while (const std::size_t n = input->Read(buffer, sizeof buffer, error))
    got.insert(got.end(), buffer, buffer + n);
  SetStdHandle(STD_INPUT_HANDLE, savedIn);
  CloseHandle(readEnd);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(got, bytes);
}

}  // namespace
