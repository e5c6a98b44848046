/* Vantrel's C API: the library for C and for other languages' bindings
   (ctypes, Rust, Go). Plain C11; the same calls as the C++ API in
   vantrel/vantrel.h, with status codes instead of Result objects.

   Every call creates and owns its coder, so calls on different threads may
   run at once. Callbacks run on the calling thread. Paths are UTF-8. */
#ifndef VANTREL_VANTREL_C_H
#define VANTREL_VANTREL_C_H

#include <stddef.h>
#include <stdint.h>

#include "vantrel/export.h"
#include "vantrel/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, "major.minor.patch"; VANTREL_VERSION_STRING is the
   version of the header compiled against. */
VANTREL_API const char* vantrel_version(void);

/* What a call ended with. The values below 100 are those of the C++ API's
   vantrel::Status; the others are the C API's own. */
enum {
  VANTREL_OK = 0,
  VANTREL_SOURCE_UNREADABLE = 1, /* missing, not a regular file, or a read failed */
  VANTREL_DEST_UNWRITABLE = 2,   /* cannot be created or written */
  VANTREL_SAME_FILE = 3,         /* source and destination are one file */
  VANTREL_SOURCE_TOO_LARGE = 4,  /* 4 GiB or more: does not fit the header */
  VANTREL_NOT_PACKED = 5,        /* shorter than the header, or a header that
                                    claims more than the data can hold */
  VANTREL_DATA_TRUNCATED = 6,    /* packed data ends before the size is restored */
  VANTREL_CANCELED = 7,          /* the progress callback asked to stop */
  VANTREL_OUT_OF_MEMORY = 8,
  VANTREL_CHECK_MISMATCH = 9,     /* the unpacked data differs from its check value */
  VANTREL_BUFFER_TOO_SMALL = 100, /* the caller's output buffer cannot hold the result */
  VANTREL_INVALID_ARGUMENT = 101, /* a null pointer where data was needed */
  VANTREL_UNEXPECTED = 102,       /* an unexpected failure inside the library */
  /* Added in 1.0.0: the header announces more than vantrel_options.max_size. */
  VANTREL_SIZE_LIMIT_EXCEEDED = 10
};

/* A short, lower-case English description of a status, never NULL. */
VANTREL_API const char* vantrel_status_message(int status);

/* Progress: `done` bytes of the source read so far, of `total` (0 when
   unknown); called at most once per 4096-byte block. Return 0 to cancel. */
typedef int (*vantrel_progress_fn)(uint64_t done, uint64_t total, void* user);

/* How a call runs. Fill it with vantrel_options_init, then set fields: the
   library reads only the first `size` bytes, so a program built against an
   older header keeps working when fields are added at the end. A NULL
   options pointer means the defaults.

   One struct serves every call; each call reads the fields it uses, as the
   C++ API's options type of the same call holds them:
     vantrel_pack:          progress, check, encoder, threads
     vantrel_unpack:        progress, max_size
     vantrel_pack_file:     progress, check, encoder, threads, copy_metadata,
                            follow_source_link, replace_destination, sync
     vantrel_unpack_file:   progress, max_size, copy_metadata,
                            follow_source_link, replace_destination, sync
     vantrel_test_file:     progress, max_size, follow_source_link
     vantrel_packer_new:    progress, check
     vantrel_unpacker_new:  progress, max_size */
typedef struct vantrel_options {
  size_t size;                  /* sizeof(vantrel_options), set by vantrel_options_init */
  vantrel_progress_fn progress; /* optional */
  void* progress_user;          /* handed to `progress` */
  int copy_metadata;            /* files: give the output the source's mode and time */
  int check;                    /* packing: append a check value (see PackOptions::check
                                    in vantrel/vantrel.h); unpacking always verifies one */
  /* Added in 0.2.0; a struct from an older header gets their defaults. */
  int encoder;             /* packing: VANTREL_ENCODER_STANDARD (the default) or
                              VANTREL_ENCODER_BEST */
  unsigned threads;        /* packing: match-finding threads, as PackOptions::threads;
                              1 by default, 0 one per core */
  int follow_source_link;  /* files: follow a source that is a symbolic link
                              (1 by default); 0 fails on one with
                              VANTREL_SOURCE_UNREADABLE */
  int replace_destination; /* files: replace an existing destination (1 by
                              default); 0 keeps it and fails with
                              VANTREL_DEST_UNWRITABLE */
  int sync;                /* files: VANTREL_SYNC_WHERE_NEEDED (the default),
                              VANTREL_SYNC_ALWAYS or VANTREL_SYNC_FILES_ONLY,
                              as vantrel::SyncPolicy */
  /* Added in 1.0.0; a struct from an older header gets no limit.
     Unpacking: the most bytes a file may unpack to, as UnpackOptions::maxSize; a
     header announcing more fails with VANTREL_SIZE_LIMIT_EXCEEDED before
     anything is written. VANTREL_NO_SIZE_LIMIT by default. */
  uint64_t max_size;
} vantrel_options;

/* vantrel_options.max_size: no limit. */
#define VANTREL_NO_SIZE_LIMIT UINT64_MAX

/* vantrel_options.encoder: the format's own encoder, whose output is fixed
   byte for byte, or the slower one that packs a few per cent smaller (any
   decoder of the format reads it). */
enum { VANTREL_ENCODER_STANDARD = 0, VANTREL_ENCODER_BEST = 1 };

/* vantrel_options.sync: flush only outputs whose loss a crash could make
   final (one that replaces a file), every output and its folder, or every
   output but not its folder (for a caller that flushes each folder once). */
enum { VANTREL_SYNC_WHERE_NEEDED = 0, VANTREL_SYNC_ALWAYS = 1, VANTREL_SYNC_FILES_ONLY = 2 };

VANTREL_API void vantrel_options_init(vantrel_options* options);

/* What a call did, in detail. Optional: every call takes NULL. */
typedef struct vantrel_result {
  int status;              /* as returned */
  int system_error;        /* the system's error number (errno; on Windows its
                              error code), 0 when none */
  uint64_t bytes_read;     /* bytes taken from the source (header included) */
  uint64_t bytes_written;  /* bytes given to the destination (header included) */
  uint64_t trailing_bytes; /* unpacking: bytes after the end of the stream */
  int checked;             /* unpacking: a check value was present and matched */
  char message[512];       /* for the user: "path: description: system's reason",
                              cut to fit and always terminated */
} vantrel_result;

/* ---- Memory ---------------------------------------------------------------
   The output goes into the caller's buffer; `*written` receives its length.
   VANTREL_BUFFER_TOO_SMALL leaves `*written` at the capacity needed:
   vantrel_packed_bound for packing, the announced size for unpacking. */

/* The most bytes a packed file of `size` unpacked bytes can take. */
VANTREL_API uint64_t vantrel_packed_bound(uint64_t size);

/* The unpacked size a packed file's header announces, checked against the
   file's length as unpacking checks it (VANTREL_NOT_PACKED otherwise). */
VANTREL_API int vantrel_unpacked_size(const void* packed, size_t packed_size, uint32_t* size);

VANTREL_API int vantrel_pack(const void* data, size_t size, void* out, size_t capacity,
                             size_t* written, const vantrel_options* options,
                             vantrel_result* result);

/* Trailing bytes after the stream are counted in result->trailing_bytes and
   are no failure. On VANTREL_DATA_TRUNCATED `out` holds what was decoded. */
VANTREL_API int vantrel_unpack(const void* packed, size_t packed_size, void* out, size_t capacity,
                               size_t* written, const vantrel_options* options,
                               vantrel_result* result);

/* ---- Files ----------------------------------------------------------------
   As PackFile, UnpackFile and TestFile: the destination is replaced
   only once the whole run succeeded, and never left half-written. */
VANTREL_API int vantrel_pack_file(const char* source, const char* dest,
                                  const vantrel_options* options, vantrel_result* result);
VANTREL_API int vantrel_unpack_file(const char* source, const char* dest,
                                    const vantrel_options* options, vantrel_result* result);
VANTREL_API int vantrel_test_file(const char* source, const vantrel_options* options,
                                  vantrel_result* result);

/* ---- Incremental packing and unpacking ----------------------------------
   As vantrel::Packer and vantrel::Unpacker: the input is fed in pieces as it
   arrives and the output taken into the caller's buffer, on the calling
   thread, in bounded memory. */
typedef struct vantrel_packer vantrel_packer;
typedef struct vantrel_unpacker vantrel_unpacker;

/* A packer of exactly `size` bytes (the header comes first). NULL when
   memory runs out. The options are copied; the packer always runs the
   standard encoder on the calling thread (`encoder` and `threads` are not
   used). */
VANTREL_API vantrel_packer* vantrel_packer_new(uint64_t size, const vantrel_options* options);
VANTREL_API void vantrel_packer_free(vantrel_packer* packer);
/* As vantrel_unpacker_update, without `end`: the size tells. Input beyond
   the size is not taken. */
VANTREL_API int vantrel_packer_update(vantrel_packer* packer, const void* input, size_t input_size,
                                      size_t* used, void* output, size_t capacity, size_t* written,
                                      vantrel_result* result);
/* Nonzero once every byte was fed and every packed byte is out (or the run
   failed). */
VANTREL_API int vantrel_packer_finished(const vantrel_packer* packer);

/* NULL when memory runs out. The options are copied. */
VANTREL_API vantrel_unpacker* vantrel_unpacker_new(const vantrel_options* options);
VANTREL_API void vantrel_unpacker_free(vantrel_unpacker* unpacker);

/* Takes bytes from `input` (`*used` receives how many) and writes unpacked
   bytes to `output` (`*written` receives how many). `end` is nonzero when
   `input` holds the file's last bytes. Returns when the input is used up,
   when the output is full, or when the run is over
   (vantrel_unpacker_finished): VANTREL_OK while it goes on and when it
   succeeded, otherwise the failure, which every later call returns too. */
VANTREL_API int vantrel_unpacker_update(vantrel_unpacker* unpacker, const void* input,
                                        size_t input_size, size_t* used, void* output,
                                        size_t capacity, size_t* written, int end,
                                        vantrel_result* result);

/* Nonzero once `end` was given and everything is out (or the run failed). */
VANTREL_API int vantrel_unpacker_finished(const vantrel_unpacker* unpacker);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_VANTREL_C_H */
