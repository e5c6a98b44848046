// A small example of the library API: packs a file, unpacks it again and
// reports the sizes.  Usage: vantrel-example FILE
#include <cstdio>

#include "vantrel/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const std::string source = argv[1];
  const std::string packed = source + ".pak";
  const std::string restored = source + ".upk";

  const vantrel::Result pack = vantrel::PackFile(source, packed);
  if (!pack) {
    std::fprintf(stderr, "%s\n", pack.Message().c_str());
    return 1;
  }
  const vantrel::Result unpack = vantrel::UnpackFile(packed, restored);
  if (!unpack) {
    std::fprintf(stderr, "%s\n", unpack.Message().c_str());
    return 1;
  }
  std::printf("%s (%llu bytes) -> %s (%llu bytes) -> %s (%llu bytes)\n", source.c_str(),
              static_cast<unsigned long long>(pack.bytesRead), packed.c_str(),
              static_cast<unsigned long long>(pack.bytesWritten), restored.c_str(),
              static_cast<unsigned long long>(unpack.bytesWritten));
  return 0;
}
