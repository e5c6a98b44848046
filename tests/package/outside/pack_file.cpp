// pack-file IN OUT: packs IN into OUT in memory with the installed library,
// checks that it unpacks to IN again, and prints the library's version.
#include <vantrel/vantrel.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pack-file IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pack-file: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
  const std::vector<std::uint8_t> packed = vantrel::Pack(data);
  std::vector<std::uint8_t> restored;
  const vantrel::Result result = vantrel::Unpack(packed, restored);
  if (!result || restored != data) {
    std::fprintf(stderr, "pack-file: %s does not come back: %s\n", argv[1],
                 result.Message().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "pack-file: cannot write %s\n", argv[2]);
    return 1;
  }
  // Built against the headers of one version, running with the library of it.
  std::printf("%s %s\n", VANTREL_VERSION_STRING, vantrel::Version());
  return 0;
}
