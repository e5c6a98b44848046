// The file-level API on Windows: packed files byte for byte equal to those
// packed elsewhere, names that only the wide-character functions can spell,
// the same-file check through other names, and a destination that is only
// ever replaced by a complete file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "sha256.h"
#include "vantrel/vantrel.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << Utf8(path);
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
    WriteAll(source, BytesOf(c.source));
    const vantrel::Result pack = vantrel::CompressFile(Utf8(source), Utf8(packed));
    ASSERT_TRUE(pack.ok()) << pack.Message();
    EXPECT_EQ(ReadAll(packed), c.packed);
    const vantrel::Result unpack = vantrel::DecompressFile(Utf8(packed), Utf8(restored));
    ASSERT_TRUE(unpack.ok()) << unpack.Message();
    EXPECT_EQ(ReadAll(restored), BytesOf(c.source));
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
    const Bytes original = ReadAll(source);
    ASSERT_EQ(original.size(), c.size);
    const vantrel::Result pack = vantrel::CompressFile(Utf8(source), Utf8(packed));
    ASSERT_TRUE(pack.ok()) << pack.Message();
    const Bytes bytes = ReadAll(packed);
    EXPECT_EQ(bytes.size(), c.packedSize);
    EXPECT_EQ(vantrel::test::Sha256Hex(bytes), c.sha256);
    const vantrel::Result unpack = vantrel::DecompressFile(Utf8(packed), Utf8(restored));
    ASSERT_TRUE(unpack.ok()) << unpack.Message();
    EXPECT_TRUE(ReadAll(restored) == original);
  }
}

// Outside any one ANSI code page: only the W functions can open such a file.
TEST_F(WindowsFiles, NamesOutsideTheCodePage) {
  const fs::path source = Path(u8"Ünïcödé — 日本.txt");
  const fs::path packed = Path(u8"Ünïcödé — 日本.pak");
  const fs::path restored = Path(u8"Ünïcödé — 日本.upk");
  const Bytes text = SampleText(10000);
  WriteAll(source, text);

  const vantrel::Result pack = vantrel::CompressFile(Utf8(source), Utf8(packed));
  ASSERT_TRUE(pack.ok()) << pack.Message();
  const vantrel::Result unpack = vantrel::DecompressFile(Utf8(packed), Utf8(restored));
  ASSERT_TRUE(unpack.ok()) << unpack.Message();
  EXPECT_TRUE(ReadAll(restored) == text);
  // The names on the disk are the very ones asked for, and nothing else is there.
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Ünïcödé — 日本.pak", L"Ünïcödé — 日本.txt",
                                                L"Ünïcödé — 日本.upk"}));

  const vantrel::Result missing =
      vantrel::CompressFile(Utf8(Path(u8"日本-missing.txt")), Utf8(Path(u8"日本-missing.pak")));
  EXPECT_EQ(missing.status, vantrel::Status::SourceUnreadable);
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_NE(missing.Message().find(Utf8(Path(u8"日本-missing.txt"))), std::string::npos)
      << missing.Message();
}

// Bytes that are not UTF-8 name no file: a lenient conversion would turn them
// into U+FFFD and open whatever file bears that name.
TEST_F(WindowsFiles, InvalidUtf8NameIsRefused) {
  WriteAll(Path(L"bad-\uFFFD\uFFFD.txt"), BytesOf("not this one"));
  const vantrel::Result result =
      vantrel::CompressFile(Utf8(dir_) + "\\bad-\xff\xfe.txt", Utf8(Path("out.pak")));
  EXPECT_EQ(result.status, vantrel::Status::SourceUnreadable);
  EXPECT_EQ(result.error, std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category()))
      << result.Message();
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"bad-\uFFFD\uFFFD.txt"});
}

// Another name of the source, found before anything is written.
TEST_F(WindowsFiles, SameFileAsSourceAndDestinationIsRefused) {
  const fs::path file = Path("data.pak");
  const Bytes content = vantrel::Pack(SampleText(5000));
  WriteAll(file, content);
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
    const vantrel::Result pack = vantrel::CompressFile(name, other);
    EXPECT_EQ(pack.status, vantrel::Status::SameFile) << pack.Message();
    const vantrel::Result unpack = vantrel::DecompressFile(name, other);
    EXPECT_EQ(unpack.status, vantrel::Status::SameFile) << unpack.Message();
    EXPECT_EQ(ReadAll(file), content);
  }
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"data.pak", L"link.pak"}));
}

// Every failed run leaves the old destination as it was, and no temporary file.
TEST_F(WindowsFiles, ExistingDestinationSurvivesAFailedRun) {
  const Bytes old = BytesOf("the old destination\r\n");
  const fs::path source = Path("source.txt");
  const fs::path dest = Path("dest.out");
  const Bytes text = SampleText(100000);
  WriteAll(source, text);
  Bytes cut = vantrel::Pack(text);
  cut.resize(cut.size() / 2);
  WriteAll(Path("cut.pak"), cut);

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
    WriteAll(dest, old);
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
      result = c.compress ? vantrel::CompressFile(Utf8(c.source), Utf8(dest))
                          : vantrel::DecompressFile(Utf8(c.source), Utf8(dest));
    }
    EXPECT_EQ(result.status, c.status) << result.Message();
    if (c.failing) {
      // The system's reason, under the file's name.
      EXPECT_EQ(result.error.category(), std::system_category());
      EXPECT_EQ(result.Message().rfind(Utf8(*c.failing) + ": ", 0), 0u) << result.Message();
      EXPECT_GT(result.Message().size(), Utf8(*c.failing).size() + 2);
    }
    EXPECT_EQ(ReadAll(dest), old);
    EXPECT_EQ(Names(), before);
  }

  const vantrel::Result noFolder =
      vantrel::CompressFile(Utf8(source), Utf8(Path("missing") / "dest.pak"));
  EXPECT_EQ(noFolder.status, vantrel::Status::DestUnwritable);
  EXPECT_EQ(noFolder.error, std::errc::no_such_file_or_directory);
}

// A replaced destination is the new file, shorter than the old one included;
// readers that share reading do not stand in the way of reading the source.
TEST_F(WindowsFiles, ReplacesAnExistingDestination) {
  const fs::path source = Path("source.txt");
  const fs::path dest = Path("source.pak");
  const Bytes text = SampleText(3000);
  WriteAll(source, text);
  WriteAll(dest, Bytes(50000, 0xAB));
  {
    Holder reader(source, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.ok());
    const vantrel::Result pack = vantrel::CompressFile(Utf8(source), Utf8(dest));
    ASSERT_TRUE(pack.ok()) << pack.Message();
  }
  EXPECT_EQ(ReadAll(dest), vantrel::Pack(text));
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"source.pak", L"source.txt"}));
}

// Folders and devices are not files to read or to replace.
TEST_F(WindowsFiles, FoldersAndDevicesAreRefused) {
  fs::create_directory(Path("folder"));
  const std::string file = Utf8(Path("file.txt"));
  WriteAll(Path("file.txt"), BytesOf("some text"));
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
    const vantrel::Result result = vantrel::CompressFile(c.source, c.dest);
    EXPECT_EQ(result.status, c.status) << result.Message();
    if (c.directory) {
      EXPECT_EQ(result.error, std::errc::is_a_directory) << result.Message();
    }
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"file.txt", L"folder"}));
  }
  EXPECT_TRUE(fs::is_empty(Path("folder")));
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
