// Exchanges two names in one step, as an attacker's racer does: a folder
// and a link trade places, with no moment at which either name is missing.
//   vantrel_test_exchange A B
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vantrel_test_exchange A B\n");
    return 2;
  }
  if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
    fprintf(stderr, "vantrel_test_exchange: %s, %s: %s\n", argv[1], argv[2], strerror(errno));
    return 1;
  }
  return 0;
}
