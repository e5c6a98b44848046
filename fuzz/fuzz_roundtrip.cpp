// Packs arbitrary bytes with the standard encoder and unpacks the result.
#include "roundtrip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRoundTrip(data, size, {});
  return 0;
}
