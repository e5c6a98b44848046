// The names outputs are written under until they are complete, beside their
// final name: ".NAME.<16 hex digits>.tmp". Hidden, random, and short enough
// for a name of 255 units (bytes on POSIX, UTF-16 units on Windows) even when
// NAME is that long. One format for both systems; IsTemporaryName (public)
// recognises it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel::detail {

// The longest name a folder holds, in the system's units.
inline constexpr std::size_t MaxNameLength = 255;
// What a temporary name adds to the part of the final name it keeps: ".", ".",
// the digits, ".tmp".
inline constexpr std::size_t RandomDigits = 16;
inline constexpr std::size_t TemporaryNameExtra = 1 + 1 + RandomDigits + 4;
// The most of a final name a temporary name keeps.
inline constexpr std::size_t TemporaryNameKeeps = MaxNameLength - TemporaryNameExtra;

// The temporary name for the final name `base` and the number `random`,
// keeping as much of `base` as fits, cut where a character begins: in UTF-8
// on POSIX, in UTF-16 (never half a surrogate pair) on Windows.
std::string TemporaryName(const std::string& base, std::uint64_t random);
std::wstring TemporaryName(const std::wstring& base, std::uint64_t random);

// A name for a file the layer makes up a name for, in the same style but not
// beside a final name (Windows' scratch files): `prefix`, the digits of
// `random`, ".tmp".
std::wstring ScratchName(const std::wstring& prefix, std::uint64_t random);

}  // namespace vantrel::detail
