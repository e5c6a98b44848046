// vantrel: packs and unpacks files in the .pak format from the command line.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "platform.h"

int main(int argc, char** argv) {
  using namespace vantrel::cli;
  try {
    std::vector<std::string> args = platform::StartUp(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    auto parsed = ParseCommandLine(static_cast<int>(args.size()), pointers.data());
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const int status = Run(std::get<CommandLine>(parsed));
    // Cleaned up after a signal: end as it would have, for the caller to see.
    if (const int signal = platform::CaughtSignal()) platform::EndWithSignal(signal);
    return status;
  } catch (const std::bad_alloc&) {
    std::fputs("vantrel: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel: %s\n", e.what());
  }
  return 1;
}
