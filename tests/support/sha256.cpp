/*
 * Hashes the bytes in one OpenSSL call, then spells the digest out in hex.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vantrel::test {

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: 0xa3 gives 10, then 3, so "a3"; 0x0a keeps its zero.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace vantrel::test
