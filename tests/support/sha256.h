// SHA-256 digests for golden checks of packed output.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vantrel::test {

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace vantrel::test
