// vantrel: packs and unpacks files in the .pak format from the command line.
#include <cstdio>
#include <exception>
#include <new>

#include "commands.h"
#include "options.h"
#include "platform.h"

int main(int argc, char** argv) {
  using namespace vantrel::cli;
  try {
    auto parsed = ParseCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    platform::InstallSignalHandlers();
    return Run(std::get<CommandLine>(parsed));
  } catch (const std::bad_alloc&) {
    std::fputs("vantrel: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel: %s\n", e.what());
  }
  return 1;
}
