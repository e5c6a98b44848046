// Packs and unpacks a few bytes through the installed library.
#include <vantrel/vantrel.h>

#include <cstdio>
#include <string>

// Round-trips a 57-byte sentence through Pack and Unpack and compares the outcome with the input.
// Success prints the version and both sizes and exits 0; a failed or differing unpack exits 1.
int main() {
  const std::string text = "an installed library packs and unpacks, packs and unpacks";
  const std::vector<std::uint8_t> data(text.begin(), text.end());
  const std::vector<std::uint8_t> packed = vantrel::Pack(data);
  std::vector<std::uint8_t> restored;
  const vantrel::Result result = vantrel::Unpack(packed, restored);
  if (!result || restored != data) {
    std::fprintf(stderr, "round trip failed: %s\n", result.Message().c_str());
    return 1;
  }
  std::printf("vantrel %s: %zu -> %zu bytes\n", vantrel::Version(), data.size(), packed.size());
  return 0;
}
