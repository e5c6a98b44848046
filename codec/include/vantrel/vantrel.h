// Vantrel: packs and unpacks files in the .pak format (docs/format.md).
//
// Three levels, each built on the one below:
//   - in memory:  Pack, Unpack, ReadPackedSize;
//   - streams:    CompressStream, DecompressStream over ReadStream/WriteStream;
//   - files:      CompressFile, DecompressFile, which never lose data.
//
// Threads: every call creates and owns its coder, and the library keeps no
// global state, so any number of calls may run at once on different threads.
// A single stream object must not be used by two calls at the same time.
// Callbacks (progress) run on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel {

// Library version, "major.minor.patch".
const char* Version();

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

  HeaderTruncated = NotPacked,  // the former name, kept for existing callers
};

// A short, lower-case English description, e.g. "packed data is truncated or damaged".
const char* Describe(Status status);

struct Result {
  Status status = Status::Ok;
  std::string path;                 // file level: the file a failure concerns; empty on
                                    // success, on a cancel and when memory ran out
  std::error_code error;            // the system's reason, when there is one
  std::uint64_t bytesRead = 0;      // bytes taken from the source (header included)
  std::uint64_t bytesWritten = 0;   // bytes written to the destination (header included)
  std::uint64_t trailingBytes = 0;  // unpacking: bytes after the end of the stream

  bool ok() const { return status == Status::Ok; }
  explicit operator bool() const { return ok(); }
  // For messages to the user: "path: description: system's reason", e.g.
  // "out.pak: cannot write the destination: No space left on device"; the
  // parts that are empty are left out.
  std::string Message() const;
};

// Progress: `done` bytes of the source read so far, of `total` (0 when unknown).
// Called at most once per 4096-byte block, on the calling thread. Return false
// to cancel; the operation then ends with Status::Canceled. An exception
// thrown by the callback passes out of the call; a file operation removes its
// temporary file on the way.
using ProgressCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// When the file calls flush an output to the disk before it is put in place.
enum class SyncPolicy {
  // Only where a crash could lose data: an output that replaces an existing
  // file. A new output beside a source that stays needs no flush: if a crash
  // takes it, nothing was lost, and the caller can make it again.
  WhereNeeded,
  // Every output and the rename in its folder: for a caller that removes the
  // source afterwards, or wants every output on the disk when the call returns.
  Always,
};

struct Options {
  ProgressCallback progress;  // optional
  // File level only: give the output the source's permission bits and
  // modification time (as gzip does). Otherwise a new output gets the usual
  // permissions for new files, and a replaced one keeps its own.
  bool copyMetadata = false;

  // ---- Packing speed ----
  // Threads that find matches while packing; the calling thread reads and
  // codes, and stays the only one that calls callbacks and streams. The
  // packed bytes are the same for every count. 1: everything on the calling
  // thread, reading the source in 4096-byte blocks. 0: one per core, up to 8
  // (more do not help). With more than one, the source is read up to 2 MiB
  // ahead in blocks of up to 64 KiB, and the run holds about 10 MiB in all.
  // A source of known size gets at most one thread per 32 KiB, and one under
  // 16 KiB is packed on the calling thread.
  unsigned threads = 1;

  // ---- Durability ----
  // File level: which outputs are flushed to the disk (see SyncPolicy).
  SyncPolicy sync = SyncPolicy::WhereNeeded;
};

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

// Standard input and output as streams, in binary mode. They are not closed.
std::unique_ptr<ReadStream> StandardInput();
std::unique_ptr<WriteStream> StandardOutput();

// A sink that discards everything (for testing packed data).
class NullWriteStream final : public WriteStream {
 public:
  void Write(const void*, std::size_t, std::error_code&) override {}
};

// Reads until `count` bytes have arrived or the stream ends; returns how many
// arrived. Stops at the first error, which it leaves in `error`.
std::size_t ReadFully(ReadStream& stream, void* buffer, std::size_t count, std::error_code& error);

// Exactly `size` bytes of another stream, such as the size a header announced
// before the stream was packed. A stream that ends sooner ("file shrank while
// it was being read") or holds more (a file that grew, or one under /proc
// that says it is empty) is a read error, so that a header never disagrees
// with the stream packed after it.
class SizedReader final : public ReadStream {
 public:
  SizedReader(ReadStream& inner, std::uint64_t size) : inner_(inner), size_(size), left_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override;
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  ReadStream& inner_;
  std::uint64_t size_;
  std::uint64_t left_;
};

// Packs everything `source` delivers and appends the bit stream, without a
// header, to `dest`. Stops at the first read or write error (SourceUnreadable,
// DestUnwritable) or a cancel. Neither stream is closed. Whatever was written
// before a failure stays written: file callers should use CompressFile.
Result CompressStream(ReadStream& source, WriteStream& dest, const Options& options = {});

// Unpacks a bit stream (no header) from `source` into exactly `unpackedSize`
// bytes written to `dest`, then reads `source` to its end to count trailing
// bytes. DataTruncated when the stream ends before the size is restored; the
// output then stops at the last whole block decoded before the end was
// passed, so no byte decoded from missing bits is written.
Result DecompressStream(ReadStream& source, WriteStream& dest, std::uint32_t unpackedSize,
                        const Options& options = {});

// The 4-byte header.
void WriteHeader(std::uint32_t unpackedSize, std::uint8_t out[HeaderSize]);
// The unpacked size a packed file's first bytes announce; nullopt when fewer
// than 4 bytes are given.
std::optional<std::uint32_t> ReadPackedSize(std::span<const std::uint8_t> packed);

// ---- Files -----------------------------------------------------------------
// Paths are UTF-8. The destination is written under a temporary name in its
// folder and renamed over `destName` only once the whole run succeeded, and
// after its data is flushed to the disk when it replaces a file (or always,
// with SyncPolicy::Always): on every failure and after a crash an existing
// destination keeps its content, and no partial or temporary file is left.
// Sources are never changed.
//
// The destination's folder must exist. A destination that is a folder, a
// device or a pipe is refused (DestUnwritable) before any data is coded. A
// symbolic link as destination stays and the file it points at is replaced.
// A replaced file keeps its permissions (and, where allowed, its owner); its
// other hard links, if any, keep the old content. Until the output is in
// place only its owner can read it.

// Packs `sourceName` into the packed file `destName`. Refuses a source of
// 4 GiB or more (SourceTooLarge) and the same file as source and destination
// (SameFile) before anything is written.
Result CompressFile(const std::string& sourceName, const std::string& destName,
                    const Options& options = {});

// Unpacks the packed file `sourceName` into `destName`. NotPacked for a file
// shorter than 4 bytes or whose header claims more than the data can hold
// (found before anything is written); DataTruncated when the data ends before
// the announced size is restored.
// Result::trailingBytes counts bytes after the stream; they are ignored.
Result DecompressFile(const std::string& sourceName, const std::string& destName,
                      const Options& options = {});

// Tests the packed file `sourceName`: unpacks it to nowhere.
Result TestFile(const std::string& sourceName, const Options& options = {});

// ---- Memory ----------------------------------------------------------------

// A whole packed file (header and stream) for `data`. Throws std::length_error
// for 4 GiB or more and std::bad_alloc when memory runs out.
std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> data);
// The same with options (threads, progress); empty when the progress
// callback cancels, since no packed file is shorter than its header.
std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> data, const Options& options);

// Unpacks a whole packed file into `out` (replacing its content). Fails with
// NotPacked or DataTruncated as DecompressFile does; a header that claims
// more than the data can hold is refused before any memory is reserved. On
// DataTruncated `out` holds what was decoded before the damage was found.
// OutOfMemory when the announced size cannot be reserved.
Result Unpack(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out);

}  // namespace vantrel
