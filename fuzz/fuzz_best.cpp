// Packs arbitrary bytes with the best encoder and unpacks the result with the
// one decoder: its token choices must always be ones the decoder restores.
#include "roundtrip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantrel::PackOptions options;
  options.encoder = vantrel::Encoder::Best;
  CheckRoundTrip(data, size, options);
  return 0;
}
