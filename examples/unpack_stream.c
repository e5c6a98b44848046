/* The C API's incremental unpacker: reads a packed file in pieces, as from a
   pipe or a socket, and writes what it unpacks to standard output.
   Usage: vantrel-unpack-c FILE.pak > FILE */
#include <stdio.h>

#include "vantrel/vantrel_c.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.pak\n", argv[0]);
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  vantrel_unpacker* unpacker = vantrel_unpacker_new(NULL);
  unsigned char input[1000], output[4096];
  size_t have = 0, offset = 0;
  int end = 0, status = unpacker != NULL ? VANTREL_OK : VANTREL_OUT_OF_MEMORY;
  vantrel_result result;
  while (status == VANTREL_OK && !vantrel_unpacker_finished(unpacker)) {
    if (offset == have && !end) {
      have = fread(input, 1, sizeof input, in);
      offset = 0;
      end = have < sizeof input;
    }
    size_t used = 0, written = 0;
    status = vantrel_unpacker_update(unpacker, input + offset, have - offset, &used, output,
                                     sizeof output, &written, end, &result);
    offset += used;
    fwrite(output, 1, written, stdout);
  }
  if (status != VANTREL_OK) fprintf(stderr, "%s: %s\n", argv[1], result.message);
  vantrel_unpacker_free(unpacker);
  fclose(in);
  return status == VANTREL_OK ? 0 : 1;
}
