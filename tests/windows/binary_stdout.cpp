// The C run-time writes text-mode output with CR LF line ends. CTest takes
// the list of tests from a test program's output and would keep each CR as
// part of a name, so test programs built for Windows write LF only.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

struct BinaryStdout {
  BinaryStdout() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
} const binaryStdout;

}  // namespace
