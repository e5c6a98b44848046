/* The C API from a C11 program: memory and file calls, statuses, the
   progress callback and its user pointer. Usage: vantrel_c_api_test FOLDER
   (an empty scratch folder for the file calls). */
/* symlink() */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantrel/vantrel_c.h"

#ifndef _WIN32
#include <unistd.h>
#endif

/* Exercises the library's C interface from its smallest calls to whole files, and keeps going
   after a mismatch so that one run reports as many as it can. Each group of checks builds its own
   input with sample or make_fixture, passes buffers it owns to the library, and compares statuses,
   sizes and bytes before freeing them. The groups share no data but this counter, which CHECK
   raises and main turns into the exit status. Those that work on files use fixed names inside the
   folder given on the command line and remove what they made, so two runs at once need two
   folders. */
static int failures = 0;

/* The condition is evaluated exactly once, so calls with effects, such as fwrite and fclose, may
   stand inside it. A failure is printed and counted but does not leave the function. The do/while
   wrapper makes the macro a single statement, usable as a loop body without braces. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* Text with repeats, so that it packs, and a few bytes of every value. */
static unsigned char* sample(size_t size) {
  /* malloc(0) may return NULL, so an empty sample still asks for one byte and gets a real pointer.
     The caller frees it. */
  unsigned char* data = malloc(size > 0 ? size : 1);
  static const char words[] = "the window slides over the text and finds the text again; ";
  for (size_t i = 0; i < size; ++i) {
    /* Every 977th byte breaks the repeating sentence with a rising number: offset 0 holds 0, 977
       holds 1, 1954 holds 2. The highest number depends on the size; 50000 bytes reach 51. The "-
       1" keeps the string's closing zero out of the text. */
    data[i] =
        (i % 977 == 0) ? (unsigned char)(i / 977) : (unsigned char)words[i % (sizeof words - 1)];
  }
  return data;
}

struct counter {
  int calls;
  uint64_t last_done;
  int stop_after; /* 0: never */
};

/* Nonzero tells the library to go on, zero to cancel. With stop_after 2 the first call returns 1
   (1 < 2) and the second 0, so the work should end after exactly two calls. */
static int count_progress(uint64_t done, uint64_t total, void* user) {
  struct counter* c = user;
  (void)total;
  ++c->calls;
  c->last_done = done;
  return c->stop_after == 0 || c->calls < c->stop_after;
}

static void check_statuses(void) {
  /* The list is kept by hand: a status added to the header is tested only once it is added here
     too. */
  static const int codes[] = {VANTREL_OK,
                              VANTREL_SOURCE_UNREADABLE,
                              VANTREL_DEST_UNWRITABLE,
                              VANTREL_SAME_FILE,
                              VANTREL_SOURCE_TOO_LARGE,
                              VANTREL_NOT_PACKED,
                              VANTREL_DATA_TRUNCATED,
                              VANTREL_CANCELED,
                              VANTREL_OUT_OF_MEMORY,
                              VANTREL_CHECK_MISMATCH,
                              VANTREL_SIZE_LIMIT_EXCEEDED,
                              VANTREL_BUFFER_TOO_SMALL,
                              VANTREL_INVALID_ARGUMENT,
                              VANTREL_UNEXPECTED};
  const size_t count = sizeof codes / sizeof codes[0];
  for (size_t i = 0; i < count; ++i) {
    const char* text = vantrel_status_message(codes[i]);
    CHECK(text != NULL && text[0] != '\0');
    /* Comparing with the earlier entries alone meets each pair once, 91 comparisons for the 14
       codes. Two codes sharing a text would fail here. */
    for (size_t j = 0; j < i; ++j) CHECK(strcmp(text, vantrel_status_message(codes[j])) != 0);
  }
  CHECK(strcmp(vantrel_status_message(-1), "unknown status") == 0);
  /* Compares the header this program was compiled with against the library it was linked to. */
  CHECK(strcmp(vantrel_version(), VANTREL_VERSION_STRING) == 0);
}

static void check_memory(void) {
  const size_t sizes[] = {0, 1, 4096, 50000};
  for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
    const size_t size = sizes[k];
    unsigned char* data = sample(size);
    const size_t bound = (size_t)vantrel_packed_bound(size);
    /* The 16 spare bytes leave room for the "junk" appended further down, even if the stream fills
       the whole bound. The library is told only of bound. */
    unsigned char* packed = malloc(bound + 16);
    size_t packed_size = 0;
    vantrel_result result;
    CHECK(vantrel_pack(data, size, packed, bound, &packed_size, NULL, &result) == VANTREL_OK);
    /* The lower limit holds for the empty input as well: it still packs to at least 4 bytes. */
    CHECK(result.status == VANTREL_OK && packed_size <= bound && packed_size >= 4);
    CHECK(result.bytes_written == packed_size);

    uint32_t announced = 0;
    CHECK(vantrel_unpacked_size(packed, packed_size, &announced) == VANTREL_OK);
    CHECK(announced == size);

    /* The extra byte keeps the allocation nonzero for size 0. The capacity passed on is exactly
       size, so unpacking has to manage without slack. */
    unsigned char* restored = malloc(size + 1);
    size_t restored_size = 0;
    CHECK(vantrel_unpack(packed, packed_size, restored, size, &restored_size, NULL, &result) ==
          VANTREL_OK);
    CHECK(restored_size == size && memcmp(restored, data, size) == 0);
    CHECK(result.trailing_bytes == 0);

    /* Bytes after the stream are counted, not refused. */
    memcpy(packed + packed_size, "junk", 4);
    CHECK(vantrel_unpack(packed, packed_size + 4, restored, size, &restored_size, NULL, &result) ==
          VANTREL_OK);
    CHECK(result.trailing_bytes == 4);

    /* Sizes 0 and 1 are left out: size - 1 would wrap around for 0, and these checks need data
       that cannot fit in 10 bytes. */
    if (size > 100) {
      /* Too small: the size needed comes back, and nothing else is claimed. */
      size_t needed = 0;
      /* The refused call gets the buffer that holds the good stream, and the checks below unpack
         that stream again, so they also depend on the refusal leaving it untouched. */
      CHECK(vantrel_pack(data, size, packed, 10, &needed, NULL, &result) ==
            VANTREL_BUFFER_TOO_SMALL);
      /* The size reported is the bound for the input, not the smaller size the data really packs
         to. */
      CHECK(needed == bound);
      CHECK(vantrel_unpack(packed, packed_size, restored, size - 1, &needed, NULL, &result) ==
            VANTREL_BUFFER_TOO_SMALL);
      CHECK(needed == size);
      CHECK(vantrel_unpack(packed, packed_size - 3, restored, size, &needed, NULL, &result) ==
            VANTREL_DATA_TRUNCATED);
      CHECK(strcmp(result.message, "packed data is truncated or damaged") == 0);
    }
    free(restored);
    free(packed);
    free(data);
  }

  /* Not packed: too short, or a header no data of that length can satisfy. */
  const unsigned char claim[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
  unsigned char out[16];
  /* Starts at 1 so that the check for 0 below proves the failed call set it. */
  size_t written = 1;
  uint32_t announced = 0;
  CHECK(vantrel_unpacked_size(claim, 3, &announced) == VANTREL_NOT_PACKED);
  CHECK(vantrel_unpacked_size(claim, sizeof claim, &announced) == VANTREL_NOT_PACKED);
  CHECK(vantrel_unpack(claim, sizeof claim, out, sizeof out, &written, NULL, NULL) ==
        VANTREL_NOT_PACKED);
  CHECK(written == 0);

  /* Null pointers where data is needed; an empty input may have none. */
  CHECK(vantrel_pack(NULL, 5, out, sizeof out, &written, NULL, NULL) == VANTREL_INVALID_ARGUMENT);
  CHECK(vantrel_pack(out, 5, out, sizeof out, NULL, NULL, NULL) == VANTREL_INVALID_ARGUMENT);
  CHECK(vantrel_unpack(NULL, 5, out, sizeof out, &written, NULL, NULL) == VANTREL_INVALID_ARGUMENT);
  /* The 16 bytes of out must be enough for the packed form of an empty input. */
  CHECK(vantrel_pack(NULL, 0, out, sizeof out, &written, NULL, NULL) == VANTREL_OK);
}

/* Sample data of `size` bytes and a buffer of the bound for its packed form. */
struct fixture {
  size_t size;
  unsigned char* data;
  size_t bound;
  unsigned char* packed;
  size_t packed_size;
};

/* The struct is returned by value and carries the only pointers to both buffers, so the caller
   must pass it to free_fixture once. packed has exactly bound bytes, with undefined content until
   something is packed into it. */
static struct fixture make_fixture(size_t size) {
  struct fixture f = {size, sample(size), (size_t)vantrel_packed_bound(size), NULL, 0};
  f.packed = malloc(f.bound);
  return f;
}

/* Frees the buffers, not the struct, which lives on the caller's stack. Copies of the pointers,
   such as data and packed in check_progress, must not be used afterwards. */
static void free_fixture(struct fixture* f) {
  free(f->packed);
  free(f->data);
}

static void check_progress(void) {
  struct fixture f = make_fixture(100000);
  const size_t size = f.size, bound = f.bound;
  unsigned char *data = f.data, *packed = f.packed;
  size_t packed_size = 0;

  struct counter seen = {0, 0, 0};
  vantrel_options options;
  /* Has to come before any field is set, since it fills in the defaults and the struct's own size. */
  vantrel_options_init(&options);
  CHECK(options.size == sizeof options && options.progress == NULL);
  options.progress = count_progress;
  options.progress_user = &seen;
  CHECK(vantrel_pack(data, size, packed, bound, &packed_size, &options, NULL) == VANTREL_OK);
  /* Progress while packing counts input bytes, so the last report must equal the whole input. */
  CHECK(seen.calls > 1 && seen.last_done == size);

  struct counter stop = {0, 0, 2};
  options.progress_user = &stop;
  vantrel_result result;
  CHECK(vantrel_pack(data, size, packed, bound, &packed_size, &options, &result) ==
        VANTREL_CANCELED);
  /* Exactly 2 also shows that no further report follows the one that asked to stop. */
  CHECK(stop.calls == 2 && strcmp(result.message, "canceled") == 0);

  /* A caller built against a header whose struct ended before `progress`. */
  struct counter unseen = {0, 0, 0};
  options.progress_user = &unseen;
  /* Both progress fields are still filled in, but the announced size now ends before them. The
     library must go by the size, so unseen stays at zero calls. */
  options.size = offsetof(vantrel_options, progress);
  CHECK(vantrel_pack(data, size, packed, bound, &packed_size, &options, NULL) == VANTREL_OK);
  CHECK(unseen.calls == 0);
  free_fixture(&f);
}

/* The packed data fed 3 bytes at a time, the output taken 10 at a time. */
static void check_unpacker(void) {
  struct fixture f = make_fixture(20000);
  const size_t size = f.size, bound = f.bound;
  unsigned char *data = f.data, *packed = f.packed;
  size_t packed_size = 0;
  vantrel_options options;
  vantrel_options_init(&options);
  /* Adds a check value to the stream; the unpacker reports through result.checked that it compared
     it. */
  options.check = 1;
  CHECK(vantrel_pack(data, size, packed, bound, &packed_size, &options, NULL) == VANTREL_OK);

  unsigned char* restored = malloc(size);
  size_t restored_size = 0, fed = 0;
  vantrel_unpacker* unpacker = vantrel_unpacker_new(NULL);
  CHECK(unpacker != NULL);
  vantrel_result result;
  int status = VANTREL_OK;
  /* CHECK does not stop the function, so the loop itself guards against a NULL unpacker. A failure
     status ends it too, as more calls would only repeat the failure. */
  while (unpacker != NULL && !vantrel_unpacker_finished(unpacker) && status == VANTREL_OK) {
    /* The last piece is whatever remains: with 2 bytes left, piece is 2. Once everything is fed it
       is 0, and the calls go on only to drain output. */
    const size_t piece = packed_size - fed < 3 ? packed_size - fed : 3;
    const size_t room = size - restored_size < 10 ? size - restored_size : 10;
    size_t used = 0, written = 0;
    /* The argument before &result says that no input follows this piece. It is worked out before
       fed moves, and stays true on later rounds if part of the last piece was not taken. */
    status = vantrel_unpacker_update(unpacker, packed + fed, piece, &used, restored + restored_size,
                                     room, &written, fed + piece == packed_size, &result);
    /* Advances by what was taken, not by what was offered: 10 bytes of room can fill up before all
       3 input bytes are used, and the rest must be offered again. */
    fed += used;
    restored_size += written;
  }
  CHECK(status == VANTREL_OK && result.checked == 1);
  CHECK(restored_size == size && memcmp(restored, data, size) == 0);

  /* The packer, fed 7 bytes at a time, gives vantrel_pack's bytes. */
  unsigned char* repacked = malloc(bound);
  size_t repacked_size = 0;
  fed = 0;
  /* The packer is told the total size at the start, so its update call needs no flag for the last
     piece. It gets the same options as vantrel_pack, since a missing check value would change the
     bytes. */
  vantrel_packer* packer = vantrel_packer_new(size, &options);
  status = VANTREL_OK;
  while (packer != NULL && !vantrel_packer_finished(packer) && status == VANTREL_OK) {
    const size_t piece = size - fed < 7 ? size - fed : 7;
    size_t used = 0, written = 0;
    status = vantrel_packer_update(packer, data + fed, piece, &used, repacked + repacked_size,
                                   bound - repacked_size < 10 ? bound - repacked_size : 10,
                                   &written, &result);
    fed += used;
    repacked_size += written;
  }
  CHECK(status == VANTREL_OK);
  CHECK(repacked_size == packed_size && memcmp(repacked, packed, packed_size) == 0);
  vantrel_packer_free(packer);
  free(repacked);

  /* Cut short: the failure comes with the end, and stays. */
  vantrel_unpacker* cut = vantrel_unpacker_new(NULL);
  size_t used = 0, written = 0;
  CHECK(vantrel_unpacker_update(cut, packed, packed_size - 40, &used, restored, size, &written, 1,
                                &result) == VANTREL_DATA_TRUNCATED);
  /* A failed unpacker counts as finished, so a loop that waits only for that still ends. */
  CHECK(vantrel_unpacker_finished(cut));
  CHECK(vantrel_unpacker_update(cut, NULL, 0, &used, restored, size, &written, 1, NULL) ==
        VANTREL_DATA_TRUNCATED);
  CHECK(vantrel_unpacker_update(NULL, NULL, 0, &used, NULL, 0, &written, 1, NULL) ==
        VANTREL_INVALID_ARGUMENT);
  vantrel_unpacker_free(cut);
  vantrel_unpacker_free(unpacker);
  free(restored);
  free_fixture(&f);
}

/* The 2 extra bytes are for the slash and the closing zero: "a" and "b" need 4 bytes for "a/b".
   The caller frees the path. */
static char* join(const char* folder, const char* name) {
  char* path = malloc(strlen(folder) + strlen(name) + 2);
  sprintf(path, "%s/%s", folder, name);
  return path;
}

static void check_files(const char* folder) {
  char* plain = join(folder, "plain.txt");
  char* packed = join(folder, "plain.txt.pak");
  char* restored = join(folder, "restored.txt");
  char* missing = join(folder, "missing");
  const size_t size = 30000;
  unsigned char* data = sample(size);
  FILE* file = fopen(plain, "wb");
  /* The file has to be closed before the library reads it, because fclose writes out what stdio
     still buffers. */
  CHECK(file != NULL && fwrite(data, 1, size, file) == size && fclose(file) == 0);

  vantrel_result result;
  CHECK(vantrel_pack_file(plain, packed, NULL, &result) == VANTREL_OK);
  CHECK(result.bytes_read == size && result.bytes_written < size);
  CHECK(vantrel_test_file(packed, NULL, &result) == VANTREL_OK);
  CHECK(vantrel_unpack_file(packed, restored, NULL, &result) == VANTREL_OK);
  CHECK(result.bytes_written == size);

  /* One byte more than expected, so that a restored file that is too long is noticed: fread would
     then return 30001 instead of 30000. */
  unsigned char* back = malloc(size + 1);
  file = fopen(restored, "rb");
  CHECK(file != NULL && fread(back, 1, size + 1, file) == size && fclose(file) == 0);
  CHECK(memcmp(back, data, size) == 0);

  /* A failure names the file and the system's reason. */
  CHECK(vantrel_test_file(missing, NULL, &result) == VANTREL_SOURCE_UNREADABLE);
  CHECK(result.system_error == ENOENT);
  CHECK(strncmp(result.message, missing, strlen(missing)) == 0);
  CHECK(vantrel_unpack_file(plain, restored, NULL, &result) == VANTREL_NOT_PACKED);
  CHECK(vantrel_pack_file(plain, plain, NULL, &result) == VANTREL_SAME_FILE);
  CHECK(vantrel_pack_file(NULL, plain, NULL, &result) == VANTREL_INVALID_ARGUMENT);
  remove(plain);
  remove(packed);
  remove(restored);
  free(back);
  free(data);
  free(missing);
  free(restored);
  free(packed);
  free(plain);
}

/* The fields added after the first release: the encoder, threads, links,
   replacing and syncing reach the calls, and a struct from an older header
   (a smaller `size`) gets the defaults whatever lies beyond it. */
static void check_options(const char* folder) {
  /* Words in a random order: text on which a better choice of matches pays. */
  struct fixture f = make_fixture(200000);
  static const char* const words[] = {"alpha ", "beta ",  "gamma ", "delta ", "epsilon ", "zeta ",
                                      "eta ",   "theta ", "iota ",  "kappa ", "lambda "};
  /* A fixed seed gives the same text on every run, which keeps the size comparison below
     repeatable. */
  uint32_t seed = 1;
  for (size_t i = 0; i < f.size;) {
    /* Unsigned arithmetic wraps at 32 bits by definition. The word is chosen from the upper bits,
       as the low bits of such a generator repeat quickly. The first step gives 1103527590, shifted
       16838, and 16838 % 11 = 8 picks "iota ". The inner loop checks the size too, so the last
       word may be cut off. */
    seed = seed * 1103515245u + 12345u;
    for (const char* w = words[(seed >> 16) % 11]; *w != 0 && i < f.size; ++w)
      f.data[i++] = (unsigned char)*w;
  }
  size_t standard_size = 0, size = 0;
  CHECK(vantrel_pack(f.data, f.size, f.packed, f.bound, &standard_size, NULL, NULL) == VANTREL_OK);
  /* Later calls pack into f.packed again, so the reference bytes need a buffer of their own. */
  unsigned char* standard = malloc(standard_size);
  memcpy(standard, f.packed, standard_size);
  unsigned char* restored = malloc(f.size);

  vantrel_options options;
  vantrel_options_init(&options);
  options.threads = 4;
  CHECK(vantrel_pack(f.data, f.size, f.packed, f.bound, &size, &options, NULL) == VANTREL_OK);
  /* Four threads must produce the very bytes of the default options, not merely data that unpacks
     to the same text. */
  CHECK(size == standard_size && memcmp(f.packed, standard, size) == 0);

  options.encoder = VANTREL_ENCODER_BEST;
  CHECK(vantrel_pack(f.data, f.size, f.packed, f.bound, &size, &options, NULL) == VANTREL_OK);
  CHECK(size < standard_size);
  size_t restored_size = 0;
  CHECK(vantrel_unpack(f.packed, size, restored, f.size, &restored_size, NULL, NULL) == VANTREL_OK);
  CHECK(restored_size == f.size && memcmp(restored, f.data, f.size) == 0);

  /* VANTREL_ENCODER_BEST is still stored in the struct but now lies beyond the announced size, so
     the output must be the standard encoder's again. */
  options.size = offsetof(vantrel_options, encoder);
  CHECK(vantrel_pack(f.data, f.size, f.packed, f.bound, &size, &options, NULL) == VANTREL_OK);
  CHECK(size == standard_size && memcmp(f.packed, standard, size) == 0);

  char* source = join(folder, "options.txt");
  char* dest = join(folder, "options.txt.pak");
  FILE* file = fopen(source, "wb");
  CHECK(file != NULL && fwrite("kept", 1, 4, file) == 4 && fclose(file) == 0);
  file = fopen(dest, "wb");
  CHECK(file != NULL && fwrite("old", 1, 3, file) == 3 && fclose(file) == 0);
  /* Restores the full size cut short above; otherwise fields set below could lie past it and be
     ignored. */
  vantrel_options_init(&options);
  options.replace_destination = 0;
  options.sync = VANTREL_SYNC_ALWAYS;
  vantrel_result result;
  CHECK(vantrel_pack_file(source, dest, &options, &result) == VANTREL_DEST_UNWRITABLE);
  char old[8] = {0};
  file = fopen(dest, "rb");
  /* Asking for 8 bytes and expecting 3 shows that the refused call neither replaced nor lengthened
     the old file. */
  CHECK(file != NULL && fread(old, 1, sizeof old, file) == 3 && fclose(file) == 0);
  CHECK(memcmp(old, "old", 3) == 0);
  options.replace_destination = 1;
  CHECK(vantrel_pack_file(source, dest, &options, &result) == VANTREL_OK);

#ifndef _WIN32
  char* link = join(folder, "options.link");
  /* The link stores the path as written in source, and a relative target is looked up from the
     link's own folder. An absolute FOLDER keeps it pointing at options.txt. */
  CHECK(symlink(source, link) == 0);
  /* replace_destination is still 1 from above, so the existing dest cannot be what makes this call
     fail. */
  options.follow_source_link = 0;
  CHECK(vantrel_pack_file(link, dest, &options, &result) == VANTREL_SOURCE_UNREADABLE);
  options.follow_source_link = 1;
  CHECK(vantrel_pack_file(link, dest, &options, &result) == VANTREL_OK);
  remove(link);
  free(link);
#endif
  remove(source);
  remove(dest);
  free(dest);
  free(source);
  free(restored);
  free(standard);
  free_fixture(&f);
}

/* max_size: a header over it is refused before anything is written, even
   into a buffer too small for it; one from an older header has no limit. */
static void check_max_size(const char* folder) {
  struct fixture f = make_fixture(20000);
  size_t packed_size = 0;
  CHECK(vantrel_pack(f.data, f.size, f.packed, f.bound, &packed_size, NULL, NULL) == VANTREL_OK);
  unsigned char* restored = malloc(f.size);
  char* pak = join(folder, "limit.pak");
  char* dest = join(folder, "limit");
  FILE* file = fopen(pak, "wb");
  CHECK(file != NULL && fwrite(f.packed, 1, packed_size, file) == packed_size && fclose(file) == 0);

  vantrel_options options;
  vantrel_options_init(&options);
  CHECK(options.max_size == VANTREL_NO_SIZE_LIMIT);
  /* One byte below what the header announces, 19999 against 20000, the closest limit that must
     refuse. */
  options.max_size = f.size - 1;
  size_t written = 1;
  vantrel_result result;
  CHECK(vantrel_unpack(f.packed, packed_size, restored, f.size, &written, &options, &result) ==
        VANTREL_SIZE_LIMIT_EXCEEDED);
  CHECK(written == 0 && result.status == VANTREL_SIZE_LIMIT_EXCEEDED);
  /* Two refusals apply here, a buffer of 10 bytes and the limit. The limit must win, so a caller
     is not told to provide a larger buffer for data it does not want. */
  CHECK(vantrel_unpack(f.packed, packed_size, restored, 10, &written, &options, NULL) ==
        VANTREL_SIZE_LIMIT_EXCEEDED);
  CHECK(vantrel_unpack_file(pak, dest, &options, NULL) == VANTREL_SIZE_LIMIT_EXCEEDED);
  /* The refused unpacking must not even leave an empty file behind. Since NULL is expected, there
     is no handle to close. */
  CHECK(fopen(dest, "rb") == NULL);
  CHECK(vantrel_test_file(pak, &options, NULL) == VANTREL_SIZE_LIMIT_EXCEEDED);
  vantrel_unpacker* unpacker = vantrel_unpacker_new(&options);
  size_t used = 0;
  CHECK(vantrel_unpacker_update(unpacker, f.packed, packed_size, &used, restored, f.size, &written,
                                1, NULL) == VANTREL_SIZE_LIMIT_EXCEEDED);
  CHECK(written == 0);
  vantrel_unpacker_free(unpacker);

  /* The limit is inclusive: output of exactly max_size bytes passes. */
  options.max_size = f.size;
  CHECK(vantrel_unpack(f.packed, packed_size, restored, f.size, &written, &options, NULL) ==
        VANTREL_OK);
  /* A limit of 0 would refuse this stream if it were read. The shortened size hides the field, so
     success proves it was ignored. */
  options.max_size = 0;
  options.size = offsetof(vantrel_options, max_size);
  CHECK(vantrel_unpack(f.packed, packed_size, restored, f.size, &written, &options, NULL) ==
        VANTREL_OK);
  CHECK(written == f.size && memcmp(restored, f.data, f.size) == 0);
  remove(pak);
  free(dest);
  free(pak);
  free(restored);
  free_fixture(&f);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  check_statuses();
  check_memory();
  check_progress();
  check_unpacker();
  check_files(argv[1]);
  check_options(argv[1]);
  check_max_size(argv[1]);
  if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
  /* The count itself is not returned: POSIX systems keep only the low 8 bits of an exit status, so
     256 failures would look like success. Status 2 is kept for wrong usage. */
  return failures == 0 ? 0 : 1;
}
