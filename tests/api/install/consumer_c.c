/* A C program outside the project, built against the installed package. */
#include <stdio.h>
#include <string.h>
#include <vantrel/vantrel_c.h>

/* Round-trips a 49-byte array, the terminating NUL included, through the C interface using buffers
   on the stack. The conditions run left to right, so unpacking needs a successful pack, and memcmp
   runs once the sizes agree. Either failure prints the message and returns 1. */
int main(void) {
  static const char text[] = "a C program packs and unpacks, packs and unpacks";
  unsigned char packed[256];
  char restored[sizeof text];
  size_t packed_size = 0;
  size_t restored_size = 0;
  vantrel_result result;
  if (vantrel_pack(text, sizeof text, packed, sizeof packed, &packed_size, NULL, &result) !=
          VANTREL_OK ||
      vantrel_unpack(packed, packed_size, restored, sizeof restored, &restored_size, NULL,
                     &result) != VANTREL_OK ||
      restored_size != sizeof text || memcmp(restored, text, sizeof text) != 0) {
    fprintf(stderr, "round trip failed: %s\n", result.message);
    return 1;
  }
  printf("vantrel %s (header %s), from C: %zu -> %zu bytes\n", vantrel_version(),
         VANTREL_VERSION_STRING, sizeof text, packed_size);
  return 0;
}
