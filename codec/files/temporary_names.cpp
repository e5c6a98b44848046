/*
 * Builds and recognises the names of files still being written. Both TemporaryName overloads
 * decide how much of the final name to keep and leave the rest to Assemble, while ScratchName
 * shares only the digits. Nothing here touches the disk, so the caller supplies the random number
 * and tries another when a name is taken.
 */
#include "temporary_names.h"

#include <algorithm>

#include "vantrel/files.h"

namespace vantrel::detail {

namespace {

template <typename Char>
std::basic_string<Char> Digits(std::uint64_t random) {
  std::basic_string<Char> digits(RandomDigits, Char('0'));
  // Filled from the right, four bits a digit, so 16 digits use all 64 bits and leading zeros stay:
  // 0x2f gives fourteen zeros, then 2f.
  for (std::size_t i = RandomDigits; i-- > 0; random >>= 4)
    digits[i] = static_cast<Char>("0123456789abcdef"[random & 15]);
  return digits;
}

template <typename Char>
std::basic_string<Char> Assemble(const std::basic_string<Char>& base, std::size_t keep,
                                 std::uint64_t random) {
  std::basic_string<Char> name;
  name.reserve(keep + TemporaryNameExtra);
  name += Char('.');
  name.append(base, 0, keep);
  name += Char('.');
  name += Digits<Char>(random);
  for (const char c : {'.', 't', 'm', 'p'}) name += static_cast<Char>(c);
  return name;
}

}  // namespace

std::string TemporaryName(const std::string& base, std::uint64_t random) {
  // At most 255 - 22 = 233 bytes. base[keep] is the first byte dropped: a three-byte character at
  // 232 to 234 moves the cut back to 232.
  std::size_t keep = std::min(base.size(), TemporaryNameKeeps);
  // Not within a character, so that the name stays valid UTF-8.
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  return Assemble(base, keep, random);
}

std::wstring TemporaryName(const std::wstring& base, std::uint64_t random) {
  std::size_t keep = std::min(base.size(), TemporaryNameKeeps);
  // Never half of a surrogate pair.
  if (keep > 0 && keep < base.size() && base[keep] >= 0xDC00 && base[keep] <= 0xDFFF) --keep;
  return Assemble(base, keep, random);
}

std::wstring ScratchName(const std::wstring& prefix, std::uint64_t random) {
  return prefix + Digits<wchar_t>(random) + L".tmp";
}

}  // namespace vantrel::detail

namespace vantrel {

bool IsTemporaryName(const std::string& name) {
  using namespace detail;
  // At least one character of the final name between the dots.
  constexpr std::size_t Tail = TemporaryNameExtra - 1;  // "." digits ".tmp"
  if (name.size() < 1 + 1 + Tail || name.front() != '.' || !name.ends_with(".tmp")) return false;
  // Counted from the end, since the kept part may hold dots itself: ".a.b" and its 21-byte tail
  // make 25, so the dot is at 4.
  const std::size_t dot = name.size() - Tail;
  if (name[dot] != '.') return false;
  for (std::size_t i = dot + 1; i < dot + 1 + RandomDigits; ++i) {
    const char c = name[i];
    // Upper-case digits are refused, as Digits never writes them.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vantrel
