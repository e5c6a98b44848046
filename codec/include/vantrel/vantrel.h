// Vantrel: packs and unpacks data in the .pak format (docs/format.md).
//
// This header holds everything but files by name, in the order a reader
// needs it:
//   - status and options: Result, Status, and one options type per kind of
//     call (EncodeOptions, PackOptions, UnpackOptions, PackerOptions);
//   - memory:       Pack, Unpack, PackedSizeBound;
//   - streams:      PackStream, UnpackStream, whole packed files over
//                   ReadStream/WriteStream;
//   - incremental:  Packer, Unpacker, UnpackingReader, for input fed in
//                   pieces and output taken into the caller's buffers;
//   - low level:    the bare bit stream (EncodeStream, DecodeStream), the
//                   header, HeaderFits, and readers (SizedReader, ReadFully).
// Files by name, which never lose data, are in vantrel/files.h.
//
// The names follow one rule: Pack*/Unpack* make or read a whole packed file
// (header, stream, optional check value), Encode*/Decode* the bare bit
// stream, and a *File suffix works on files by name.
//
// Threads: every call creates and owns its coder, and the library keeps no
// global state, so any number of calls may run at once on different threads.
// A single stream object must not be used by two calls at the same time.
// Callbacks (progress) run on the calling thread.
#pragma once

// MSVC reports the standard in _MSVC_LANG unless given /Zc:__cplusplus.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "vantrel/vantrel.h needs C++20 or later (-std=c++20; pkg-config --variable=cxxstd vantrel)"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "vantrel/export.h"
#include "vantrel/version.h"

namespace vantrel {

// ---- Status and options ----------------------------------------------------

// Library version, "major.minor.patch", of the library in use; the macros of
// vantrel/version.h give the version of the header compiled against.
VANTREL_API const char* Version();

// Size of the packed file's header: the unpacked size, 32-bit little-endian.
inline constexpr std::size_t HeaderSize = 4;
// Sources must be smaller than this to fit the header.
inline constexpr std::uint64_t MaxUnpackedSize = std::uint64_t{1} << 32;

// What an operation ended with. Every entry point reports one of these.
enum class Status {
  Ok = 0,
  SourceUnreadable,  // source missing, not a regular file, or a read failed
  DestUnwritable,    // destination cannot be created or written (permission,
                     // missing folder, disk full, failed flush or rename)
  SameFile,          // source and destination are one file (also via links)
  SourceTooLarge,    // 4 GiB or more: does not fit the 4-byte header
  NotPacked,         // not a packed file: shorter than the 4-byte header, or a
                     // header announcing more than any data of that length holds
  DataTruncated,     // packed data ends before the unpacked size is restored:
                     // the file is truncated or damaged (the format has no
                     // marker, so most files that are not packed end here too)
  Canceled,          // the progress callback asked to stop
  OutOfMemory,       // the coder's work arrays could not be allocated
  CheckMismatch,     // the unpacked data differs from the check value stored
                     // after the stream: the packed file is damaged
  // Unpacking: the header announces more than UnpackOptions::maxSize (found
  // before anything is allocated or written).
  SizeLimitExceeded,

  HeaderTruncated = NotPacked,  // the former name, kept for existing callers
};

// A short, lower-case English description, e.g. "packed data is truncated or damaged".
VANTREL_API const char* Describe(Status status);

struct VANTREL_API Result {
  Status status = Status::Ok;
  std::string path;                 // file level: the file a failure concerns; empty on
                                    // success, on a cancel and when memory ran out
  std::error_code error;            // the system's reason, when there is one
  std::uint64_t bytesRead = 0;      // bytes taken from the source (header included)
  std::uint64_t bytesWritten = 0;   // bytes written to the destination (header included)
  std::uint64_t trailingBytes = 0;  // unpacking: bytes after the end of the stream
                                    // (and after its check value, if any)
  bool checked = false;             // unpacking: a check value followed the stream
                                    // and the unpacked data matched it

  bool ok() const { return status == Status::Ok; }
  explicit operator bool() const { return ok(); }
  // For messages to the user: "path: description: system's reason", e.g.
  // "out.pak: cannot write the destination: No space left on device"; the
  // parts that are empty are left out.
  std::string Message() const;
};

// Status as a std::error_code, for streams that must report one.
VANTREL_API const std::error_category& StatusCategory();
inline std::error_code make_error_code(Status status) {
  return {static_cast<int>(status), StatusCategory()};
}

// Progress: `done` bytes of the source read so far, of `total` (0 when unknown).
// Called at most once per 4096-byte block, on the calling thread. Return false
// to cancel; the operation then ends with Status::Canceled. An exception
// thrown by the callback passes out of the call; a file operation removes its
// temporary file on the way.
using ProgressCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Which encoder packs. Both write the same format, which every decoder reads.
enum class Encoder {
  // The format's own encoder: every input packs to exactly one sequence of
  // bytes, fixed by the format itself.
  Standard,
  // Smaller output (about 7 % on text, 2.7 % on the mixed sample files) at
  // about two thirds of the speed, through a better choice of matches. Its bytes differ from the
  // standard encoder's, but they too depend on the input alone: the same on
  // every system and with any number of threads. Uses less than 1 MiB.
  Best,
};

// Match-finding threads past which packing one source gains nothing
// (measured: 15 used a quarter more processor time than 8 for at most a
// tenth less time, and more time on a binary). EncodeOptions::threads = 0
// and the tool's default stop here.
inline constexpr unsigned MaxUsefulThreads = 8;

// How each call runs. Every call takes the type that holds the fields it
// uses, and no others, so no field is silently ignored. The types build on
// one another: a PackFileOptions (vantrel/files.h) also serves PackToFile,
// PackStream and Pack; `options.threads = 4` is written the same on each.
// Fields are added, never removed or reordered.

// The bare bit stream's encoding: EncodeStream.
struct EncodeOptions {
  ProgressCallback progress;  // optional

  // Threads that find matches while packing; the calling thread reads and
  // codes, and stays the only one that calls callbacks and streams. The
  // packed bytes are the same for every count. 1: everything on the calling
  // thread, reading the source in 4096-byte blocks. 0: one per core, up to
  // MaxUsefulThreads (8); more than 32 count as 32. With more than one, the
  // source is read up to 2 MiB ahead in blocks of up to 64 KiB, and the run
  // holds about 10 MiB in all. A source of known size gets at most one thread
  // per 8 KiB, and one under 16 KiB is packed on the calling thread. The best
  // encoder always runs on the calling thread.
  unsigned threads = 1;

  // Which encoder packs (unpacking reads either).
  Encoder encoder = Encoder::Standard;
};

// A whole packed file: PackStream, Pack, and the file calls that pack.
struct PackOptions : EncodeOptions {
  // The format itself holds no check value: damaged data may unpack to wrong
  // bytes without an error. With `check`, packing appends a 16-byte trailer
  // after the stream: "VCK1", the CRC-32 of the unpacked data, the unpacked
  // size and the CRC-32 of those 12 bytes (numbers 32-bit little-endian).
  // Decoders that follow the format stop before it, so the file stays
  // readable everywhere (older versions of this library count it as
  // trailing bytes). Unpacking always verifies a trailer that is present
  // (CheckMismatch); without `check` the output is the format's, byte for byte.
  bool check = false;
};

// Unpacking a whole packed file or a bare stream: UnpackStream, DecodeStream,
// Unpack, Unpacker, UnpackingReader, and the file calls that unpack.
struct UnpackOptions {
  ProgressCallback progress;  // optional

  // The most bytes a packed file may unpack to. A header that announces more
  // fails with SizeLimitExceeded before any memory is reserved or any output
  // created: for a caller that unpacks what others send, where a few bytes
  // may announce nearly 4 GiB. No limit by default.
  std::uint64_t maxSize = UINT64_MAX;
};

// The incremental Packer, which runs the standard encoder on the calling
// thread: no encoder choice and no threads.
struct PackerOptions {
  ProgressCallback progress;  // optional
  bool check = false;         // as PackOptions::check
};

// ---- Memory ----------------------------------------------------------------

// A whole packed file (header and stream) for `data`. Throws std::length_error
// for 4 GiB or more and std::bad_alloc when memory runs out.
// Empty when the progress callback cancels, since no packed file is shorter
// than its header.
VANTREL_API std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> data,
                                           const PackOptions& options = {});
// The same without exceptions: the packed file into `out` (replacing its
// content), or SourceTooLarge, OutOfMemory or Canceled with `out` empty.
[[nodiscard]] VANTREL_API Result Pack(std::span<const std::uint8_t> data,
                                      std::vector<std::uint8_t>& out,
                                      const PackOptions& options = {});

// The most bytes a packed file of `size` unpacked bytes can take, header
// included, for buffers sized before packing. No code is longer than 21 bits
// and a match costs less per byte than a literal; an empty source still
// sends one literal. Typical data packs to well under its size.
constexpr std::uint64_t PackedSizeBound(std::uint64_t size) {
  return HeaderSize + (21 * (size > 0 ? size : 1) + 7) / 8;
}

// Unpacks a whole packed file into `out` (replacing its content). Fails with
// NotPacked or DataTruncated as UnpackStream does; a header that claims
// more than the data can hold, or more than UnpackOptions::maxSize
// (SizeLimitExceeded), is refused before any memory is reserved. On
// DataTruncated `out` holds what was decoded before the damage was found.
// OutOfMemory when the announced size cannot be reserved.
[[nodiscard]] VANTREL_API Result Unpack(std::span<const std::uint8_t> packed,
                                        std::vector<std::uint8_t>& out,
                                        const UnpackOptions& options = {});

// ---- Streams ---------------------------------------------------------------

// A source of bytes. Read places up to `count` bytes at `buffer` and returns
// how many; 0 means the end. On failure it returns 0 and sets `error`.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  virtual std::size_t Read(void* buffer, std::size_t count, std::error_code& error) = 0;
  // Total bytes this stream will deliver, when known (used for progress).
  virtual std::optional<std::uint64_t> Size() const { return std::nullopt; }
};

// A sink of bytes. Write takes all `count` bytes or sets `error`.
class WriteStream {
 public:
  virtual ~WriteStream() = default;
  virtual void Write(const void* buffer, std::size_t count, std::error_code& error) = 0;
};

// A sink that discards everything (for testing packed data).
class NullWriteStream final : public WriteStream {
 public:
  void Write(const void*, std::size_t, std::error_code&) override {}
};

// Packs what `source` delivers into a whole packed file on `dest`: the header,
// then the bit stream. The header comes first, so the source must know its
// Size() (wrap a stream of known length in a SizedReader); SourceUnreadable
// when it does not, SourceTooLarge for 4 GiB or more, both before anything is
// written. A source that delivers more or fewer bytes than its Size() fails
// with SourceUnreadable. Stops at the first read or write error
// (SourceUnreadable, DestUnwritable) or a cancel. Neither stream is closed.
// Whatever was written before a failure stays written: file callers should
// use PackFile (vantrel/files.h).
[[nodiscard]] VANTREL_API Result PackStream(ReadStream& source, WriteStream& dest,
                                            const PackOptions& options = {});

// Unpacks a whole packed file from `source` into `dest`, then counts the
// trailing bytes as DecodeStream does. NotPacked for fewer than 4 bytes or,
// when the source knows its Size(), a header that claims more than the data
// can hold (both before anything is written), then SizeLimitExceeded for one
// over UnpackOptions::maxSize. Otherwise as DecodeStream;
// Result::bytesRead includes the header.
[[nodiscard]] VANTREL_API Result UnpackStream(ReadStream& source, WriteStream& dest,
                                              const UnpackOptions& options = {});

// ---- Incremental packing and unpacking -------------------------------------
// For callers that feed the input as it arrives and take the output into
// buffers of their own, as zlib's and zstd's streaming calls are driven: no
// thread, and memory bounded whatever the file's size (the coder's 4 KiB
// blocks, a block of output not yet taken, and a few bytes of input).

// Packs `size` bytes fed in pieces into a whole packed file: the header
// first, so the size must be known up front. The bytes equal Pack's with the
// standard encoder, which runs on the calling thread; PackerOptions::check
// appends the check value at the end.
class VANTREL_API Packer {
 public:
  // SourceTooLarge (from the first Update) for 4 GiB or more.
  explicit Packer(std::uint64_t size, const PackerOptions& options = {});
  ~Packer();
  Packer(Packer&&) noexcept;
  Packer& operator=(Packer&&) noexcept;

  // Takes bytes from the front of `input`, never more than the size left, and
  // writes packed bytes to the front of `output`; moves both spans past what
  // it used. Returns when `input` is used up (feed more), when `output` is
  // full (take it, give room), or when the run is over (Finished). Packed
  // bytes appear as the input comes, about one for every few fed. Canceled
  // and OutOfMemory end the run.
  [[nodiscard]] Result Update(std::span<const std::uint8_t>& input,
                              std::span<std::uint8_t>& output);
  // All `size` bytes were fed and every packed byte is out, or the run failed.
  bool Finished() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Unpacks one whole packed file (header included) fed in pieces.
class VANTREL_API Unpacker {
 public:
  // `options.progress` sees the packed bytes taken so far (total 0).
  explicit Unpacker(const UnpackOptions& options = {});
  ~Unpacker();
  Unpacker(Unpacker&&) noexcept;
  Unpacker& operator=(Unpacker&&) noexcept;

  // Takes bytes from the front of `input` and writes unpacked bytes to the
  // front of `output`, and moves both spans past what it used. `end`: `input`
  // holds the last bytes of the file (it may be empty). Returns when `input`
  // is used up (feed more), when `output` is full (take it, give room), or
  // when the run is over (Finished). Output appears while the input still
  // comes, in pieces of up to 4096 bytes as they are decoded.
  //
  // Bytes fed after the stream count as trailing bytes, or are its check
  // value, verified once `end` is given. Failures end the run and are
  // returned again by later calls: NotPacked (the file ends within the
  // header), DataTruncated (with `end`, the stream stops short; output stops
  // at the last whole block before the damage), CheckMismatch,
  // SizeLimitExceeded (once the header is in, before the coder is made),
  // Canceled, OutOfMemory. Result::bytesRead and bytesWritten count the
  // bytes taken and given so far; trailingBytes and checked are final once
  // Finished.
  [[nodiscard]] Result Update(std::span<const std::uint8_t>& input, std::span<std::uint8_t>& output,
                              bool end = false);

  // `end` was given, every unpacked byte is out, and the trailing bytes are
  // counted: the run succeeded, or it failed (Update's last result says).
  bool Finished() const;
  // The size the header announces, once the header has arrived.
  std::optional<std::uint32_t> UnpackedSize() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The unpacked bytes of a packed file that another stream delivers, read by
// an Unpacker through a 4096-byte buffer. A failure ends the stream with an
// error (its Status as an error_code of StatusCategory()); Outcome() tells it
// all, trailing bytes and check value included, once Read has returned 0.
class VANTREL_API UnpackingReader final : public ReadStream {
 public:
  explicit UnpackingReader(ReadStream& packed, const UnpackOptions& options = {});
  ~UnpackingReader() override;
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override;
  const Result& Outcome() const { return outcome_; }

 private:
  ReadStream& packed_;
  Unpacker unpacker_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::span<const std::uint8_t> pending_;
  bool end_ = false;
  Result outcome_;
};

// ---- Low level: the bare bit stream, the header, readers ------------------
// For callers that frame the stream themselves; the calls above are built on
// these.

// Unpacked bytes one byte of the bit stream can stand for, at most: a match of
// 60 bytes takes at least 10 bits.
inline constexpr std::uint64_t MaxBytesPerStreamByte = 48;

// Whether a packed file of `packedFileSize` bytes (header included) can hold
// the `unpackedSize` its header announces. The format has no marker, so this
// bound is all that tells most other files from packed ones; a larger file
// that is not packed passes it.
constexpr bool HeaderFits(std::uint32_t unpackedSize, std::uint64_t packedFileSize) {
  const std::uint64_t stream = packedFileSize > HeaderSize ? packedFileSize - HeaderSize : 0;
  return unpackedSize <= MaxBytesPerStreamByte * stream;
}

// Packs everything `source` delivers and appends the bit stream, without a
// header, to `dest`. Stops at the first read or write error (SourceUnreadable,
// DestUnwritable) or a cancel. Neither stream is closed. Whatever was written
// before a failure stays written: file callers should use PackFile
// (vantrel/files.h).
[[nodiscard]] VANTREL_API Result EncodeStream(ReadStream& source, WriteStream& dest,
                                              const EncodeOptions& options = {});

// Unpacks a bit stream (no header) from `source` into exactly `unpackedSize`
// bytes written to `dest`, then counts the trailing bytes after it. A stream
// is read to its end for them, with progress reports and a cancel as during
// the coding, so one that never ends stops only by a cancel; a file from
// OpenSourceFile is counted from its size instead, and left where the
// coding's reads stopped. DataTruncated when the stream ends before the size
// is restored; the output then stops at the last whole block decoded before
// the end was passed, so no byte decoded from missing bits is written.
// SizeLimitExceeded, before anything is read, for an `unpackedSize` over
// UnpackOptions::maxSize.
[[nodiscard]] VANTREL_API Result DecodeStream(ReadStream& source, WriteStream& dest,
                                              std::uint32_t unpackedSize,
                                              const UnpackOptions& options = {});

// Reads the 4-byte header from `source` into `unpackedSize`. NotPacked as for
// UnpackStream; SourceUnreadable when the read fails.
[[nodiscard]] VANTREL_API Result ReadHeader(ReadStream& source, std::uint32_t& unpackedSize);

// The 4-byte header.
VANTREL_API void WriteHeader(std::uint32_t unpackedSize, std::uint8_t out[HeaderSize]);
// The unpacked size a packed file's first bytes announce; nullopt when fewer
// than 4 bytes are given.
VANTREL_API std::optional<std::uint32_t> ReadPackedSize(std::span<const std::uint8_t> packed);

// Reads until `count` bytes have arrived or the stream ends; returns how many
// arrived. Stops at the first error, which it leaves in `error`.
VANTREL_API std::size_t ReadFully(ReadStream& stream, void* buffer, std::size_t count,
                                  std::error_code& error);

// Exactly `size` bytes of another stream, such as the size a header announced
// before the stream was packed. A stream that ends sooner ("file shrank while
// it was being read") or holds more (a file that grew, or one under /proc
// that says it is empty) is a read error, so that a header never disagrees
// with the stream packed after it.
class VANTREL_API SizedReader final : public ReadStream {
 public:
  SizedReader(ReadStream& inner, std::uint64_t size) : inner_(inner), size_(size), left_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override;
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  ReadStream& inner_;
  std::uint64_t size_;
  std::uint64_t left_;
};

// Errors of the library's own, beside the system's, in Result::error with
// SourceUnreadable or DestUnwritable: from a SizedReader and PackStream
// (SourceShrank, SourceGrew, SizeUnknown), and from the file calls and
// OpenSourceFile of vantrel/files.h.
enum class FileError {
  NotRegularFile = 1,  // a device, pipe or socket where a file was expected
  SourceShrank,        // the source lost bytes while it was being read
  SourceGrew,          // the source holds more than its size said when opened
  SizeUnknown,         // a header must be written, but the source's size is not known
  SymbolicLink,        // a link where links are not followed
  SourceChanged,       // another file than SourceOptions::sourceIdentity is under the name now
};
VANTREL_API const std::error_category& FileErrorCategory();
inline std::error_code make_error_code(FileError error) {
  return {static_cast<int>(error), FileErrorCategory()};
}

}  // namespace vantrel

template <>
struct std::is_error_code_enum<vantrel::FileError> : std::true_type {};

#include "vantrel/deprecated.h"
