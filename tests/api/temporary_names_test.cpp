// The temporary-name format: what both file systems write, IsTemporaryName
// recognises, and no final name makes too long for its folder.
#include "files/temporary_names.h"

#include <gtest/gtest.h>

#include <string>

#include "vantrel/files.h"

namespace vantrel::test {
namespace {

using detail::MaxNameLength;
using detail::TemporaryName;

// Whether `name` is whole UTF-8: every sequence has all its bytes.
bool WholeCharacters(const std::string& name) {
  const auto continues = [&](std::size_t i) {
    return i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (std::size_t k = 1; k < length; ++k)
      if (!continues(i + k)) return false;
    i += length;
  }
  return true;
}

TEST(TemporaryNames, WrittenNamesAreRecognisedAndFitAFolder) {
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  const struct {
    const char* what;
    std::string base;
  } cases[] = {
      {"short", "a.pak"},
      {"one character", "x"},
      {"as long as a name may be", std::string(MaxNameLength, 'n')},
      {"a character across the cut", std::string(detail::TemporaryNameKeeps - 1, 'n') + euro},
      {"many characters",
       [&] {
         std::string s;
         while (s.size() < MaxNameLength) s += euro;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    for (const std::uint64_t random :
         {std::uint64_t{0}, std::uint64_t{0x0123456789abcdef}, ~std::uint64_t{0}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(random));
      const std::string name = TemporaryName(c.base, random);
      EXPECT_TRUE(IsTemporaryName(name)) << name;
      EXPECT_LE(name.size(), MaxNameLength);
      EXPECT_TRUE(WholeCharacters(name));
      EXPECT_EQ(name.substr(1, 1), c.base.substr(0, 1)) << "the final name shows in it";
    }
  }
  EXPECT_EQ(TemporaryName(std::string("a.pak"), 0x0123456789abcdef), ".a.pak.0123456789abcdef.tmp");
}

TEST(TemporaryNames, WideNamesKeepSurrogatePairsWhole) {
  // A pair whose high half is the last unit a temporary name would keep.
  std::wstring base(detail::TemporaryNameKeeps - 1, L'n');
  base += L"\xD83D\xDE00";
  const std::wstring name = TemporaryName(base, 1);
  EXPECT_LE(name.size(), MaxNameLength);
  const std::size_t dot = name.size() - (detail::TemporaryNameExtra - 1);
  EXPECT_NE(name[dot - 1], L'\xD83D') << "no half pair before the digits";
  EXPECT_EQ(name.substr(dot), L".0000000000000001.tmp");
  EXPECT_EQ(TemporaryName(std::wstring(L"a.pak"), 0xff), L".a.pak.00000000000000ff.tmp");
}

}  // namespace
}  // namespace vantrel::test
