// Vantrel: packs and unpacks files in the .pak format (docs/format.md).
//
// The stream calls do the work, and the memory and file calls are built on
// them side by side:
//   - streams:    PackStream, UnpackStream (whole packed files, header
//                 included) over ReadStream/WriteStream, and below them
//                 CompressStream, DecompressStream (the bare bit stream);
//   - in memory:  Pack, Unpack, ReadPackedSize, the stream calls over memory;
//   - files:      CompressFile, DecompressFile, TestFile, the stream calls
//                 over files opened by name, which never lose data; and for
//                 a caller that moves the bytes itself, the same layer's
//                 streams: OpenSourceFile, ScratchFile, StandardInput.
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

// Library version, "major.minor.patch", of the library in use; the macros of
// vantrel/version.h give the version of the header compiled against.
VANTREL_API const char* Version();

// Size of the packed file's header: the unpacked size, 32-bit little-endian.
inline constexpr std::size_t HeaderSize = 4;
// Sources must be smaller than this to fit the header.
inline constexpr std::uint64_t MaxUnpackedSize = std::uint64_t{1} << 32;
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
  // Unpacking: the header announces more than Options::maxSize (found before
  // anything is allocated or written).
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
  // Every output, but not its folder: after a crash an output is complete or
  // not there at all. For a caller that flushes each folder once, when all
  // its outputs are in place (one flush for a folder of small files instead
  // of one per file).
  FilesOnly,
};

// A file whatever name leads to it: its device and inode (volume serial and
// file index on Windows).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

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

// How a call runs. One struct for every call, so that a new field reaches
// every caller without new overloads; each group names the calls it concerns,
// and the others ignore it. Fields are added, never removed or reordered.
// Match-finding threads past which packing one source gains nothing
// (measured: 15 used a quarter more processor time than 8 for at most a
// tenth less time, and more time on a binary). Options::threads = 0 and the
// tool's default stop here.
inline constexpr unsigned MaxUsefulThreads = 8;

struct Options {
  // ---- Every call ----
  ProgressCallback progress;  // optional

  // ---- Files ----
  // Give the output the source's permission bits (never set-user-ID,
  // set-group-ID or sticky) and modification time, and, where the process
  // may (root), the source's owner, as gzip does. Otherwise a new output gets
  // the permissions any new file gets there (0666 less the umask, or the
  // folder's default ACL), and a replaced one keeps its permission bits
  // (again without those three); either way it belongs to the caller.
  bool copyMetadata = false;

  // ---- Packing speed ----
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

  // ---- Encoder choice (packing only; unpacking reads either) ----
  Encoder encoder = Encoder::Standard;

  // ---- Files: links, identity, replacing ----
  // Whether a source that is a symbolic link is followed. The default suits a
  // caller whose user picked the file; a tool that walks folders others can
  // write sets false, and such a source fails with SourceUnreadable.
  bool followSourceLink = true;
  // When set, the source must still be this file once open (the one a walk
  // saw); a name swapped since fails with SourceUnreadable.
  std::optional<FileIdentity> sourceIdentity;
  // Whether an existing destination is replaced. When false, one that exists
  // at the moment the output is put in place (also one that appeared while it
  // was written) stays, and the call fails with DestUnwritable and
  // std::errc::file_exists.
  bool replaceDestination = true;

  // ---- Files: durability ----
  // Which outputs are flushed to the disk (see SyncPolicy).
  SyncPolicy sync = SyncPolicy::WhereNeeded;

  // ---- Check value (PackStream and the calls built on it) ----
  // The format itself holds no check value: damaged data may unpack to wrong
  // bytes without an error. With `check`, packing appends a 16-byte trailer
  // after the stream: "VCK1", the CRC-32 of the unpacked data, the unpacked
  // size and the CRC-32 of those 12 bytes (numbers 32-bit little-endian).
  // Decoders that follow the format stop before it, so the file stays
  // readable everywhere (older versions of this library count it as
  // trailing bytes). Unpacking always verifies a trailer that is present
  // (CheckMismatch); without `check` the output is the format's, byte for byte.
  bool check = false;

  // ---- Unpacking: a limit (every call that unpacks) ----
  // The most bytes a packed file may unpack to. A header that announces more
  // fails with SizeLimitExceeded before any memory is reserved or any output
  // created: for a caller that unpacks what others send, where a few bytes
  // may announce nearly 4 GiB. No limit by default.
  std::uint64_t maxSize = UINT64_MAX;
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
VANTREL_API std::unique_ptr<ReadStream> StandardInput();
// Standard input for a program that stops on a signal: when a signal
// interrupts a read that waits for data (a handler installed without
// SA_RESTART), `stopWaiting` is asked; true ends the read with that error
// (std::errc::interrupted), false waits on, as StandardInput() always does.
// On Windows a read that CancelIoEx ends fails on its own, and `stopWaiting`
// is not asked.
VANTREL_API std::unique_ptr<ReadStream> StandardInput(std::function<bool()> stopWaiting);
VANTREL_API std::unique_ptr<WriteStream> StandardOutput();

// A sink that discards everything (for testing packed data).
class NullWriteStream final : public WriteStream {
 public:
  void Write(const void*, std::size_t, std::error_code&) override {}
};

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

// Packs everything `source` delivers and appends the bit stream, without a
// header, to `dest`. Stops at the first read or write error (SourceUnreadable,
// DestUnwritable) or a cancel. Neither stream is closed. Whatever was written
// before a failure stays written: file callers should use CompressFile.
[[nodiscard]] VANTREL_API Result CompressStream(ReadStream& source, WriteStream& dest,
                                                const Options& options = {});

// Unpacks a bit stream (no header) from `source` into exactly `unpackedSize`
// bytes written to `dest`, then counts the trailing bytes after it. A stream
// is read to its end for them, with progress reports and a cancel as during
// the coding, so one that never ends stops only by a cancel; a file from
// OpenSourceFile is counted from its size instead, and left where the
// coding's reads stopped. DataTruncated when the stream ends before the size
// is restored; the output then stops at the last whole block decoded before
// the end was passed, so no byte decoded from missing bits is written.
// SizeLimitExceeded, before anything is read, for an `unpackedSize` over
// Options::maxSize.
[[nodiscard]] VANTREL_API Result DecompressStream(ReadStream& source, WriteStream& dest,
                                                  std::uint32_t unpackedSize,
                                                  const Options& options = {});

// Packs what `source` delivers into a whole packed file on `dest`: the header,
// then the bit stream. The header comes first, so the source must know its
// Size() (wrap a stream of known length in a SizedReader); SourceUnreadable
// when it does not, SourceTooLarge for 4 GiB or more, both before anything is
// written. A source that delivers more or fewer bytes than its Size() fails
// with SourceUnreadable. Otherwise as CompressStream.
[[nodiscard]] VANTREL_API Result PackStream(ReadStream& source, WriteStream& dest,
                                            const Options& options = {});

// Unpacks a whole packed file from `source` into `dest`, then counts the
// trailing bytes as DecompressStream does. NotPacked for fewer than 4 bytes or,
// when the source knows its Size(), a header that claims more than the data
// can hold (both before anything is written), then SizeLimitExceeded for one
// over Options::maxSize. Otherwise as DecompressStream;
// Result::bytesRead includes the header.
[[nodiscard]] VANTREL_API Result UnpackStream(ReadStream& source, WriteStream& dest,
                                              const Options& options = {});

// Reads the 4-byte header from `source` into `unpackedSize`. NotPacked as for
// UnpackStream; SourceUnreadable when the read fails.
[[nodiscard]] VANTREL_API Result ReadHeader(ReadStream& source, std::uint32_t& unpackedSize);

// The 4-byte header.
VANTREL_API void WriteHeader(std::uint32_t unpackedSize, std::uint8_t out[HeaderSize]);
// The unpacked size a packed file's first bytes announce; nullopt when fewer
// than 4 bytes are given.
VANTREL_API std::optional<std::uint32_t> ReadPackedSize(std::span<const std::uint8_t> packed);

// ---- Incremental packing and unpacking -------------------------------------
// For callers that feed the input as it arrives and take the output into
// buffers of their own, as zlib's and zstd's streaming calls are driven: no
// thread, and memory bounded whatever the file's size (the coder's 4 KiB
// blocks, a block of output not yet taken, and a few bytes of input).

// Packs `size` bytes fed in pieces into a whole packed file: the header
// first, so the size must be known up front. The bytes equal Pack's. The
// standard encoder runs on the calling thread (Options::encoder and threads
// are not used); Options::check appends the check value at the end.
class VANTREL_API Packer {
 public:
  // SourceTooLarge (from the first Update) for 4 GiB or more.
  explicit Packer(std::uint64_t size, const Options& options = {});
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
  explicit Unpacker(const Options& options = {});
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
  explicit UnpackingReader(ReadStream& packed, const Options& options = {});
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

// Status as a std::error_code, for streams that must report one.
VANTREL_API const std::error_category& StatusCategory();
inline std::error_code make_error_code(Status status) {
  return {static_cast<int>(status), StatusCategory()};
}

// ---- Files -----------------------------------------------------------------
// Paths are UTF-8. The destination is written under a temporary name in its
// folder and renamed over `destName` only once the whole run succeeded, and
// after its data is flushed to the disk when it replaces a file (or always,
// with SyncPolicy::Always or FilesOnly): on every failure and after a crash an existing
// destination keeps its content, and no partial or temporary file is left.
// Sources are never changed.
//
// The destination's folder must exist. A destination that is a folder, a
// device or a pipe, a name longer than its folder allows, or a folder that
// cannot be written is refused (DestUnwritable) before any data is coded. A
// symbolic link as destination is replaced itself, never followed. A
// replaced file's other hard links, if any, keep the old content. The
// temporary file is created readable by its owner only and gets its final
// permissions once complete.

// Packs `sourceName` into the packed file `destName`. Refuses a source of
// 4 GiB or more (SourceTooLarge) and the same file as source and destination
// (SameFile) before anything is written.
[[nodiscard]] VANTREL_API Result CompressFile(const std::string& sourceName,
                                              const std::string& destName,
                                              const Options& options = {});

// Unpacks the packed file `sourceName` into `destName`. NotPacked for a file
// shorter than 4 bytes or whose header claims more than the data can hold
// (found before anything is written), SizeLimitExceeded for one that
// announces more than Options::maxSize (before the destination is created);
// DataTruncated when the data ends before the announced size is restored.
// Result::trailingBytes counts bytes after the stream, from the file's size:
// they are ignored, and not read (but for a check value at either end).
[[nodiscard]] VANTREL_API Result DecompressFile(const std::string& sourceName,
                                                const std::string& destName,
                                                const Options& options = {});

// Tests the packed file `sourceName`: unpacks it to nowhere.
[[nodiscard]] VANTREL_API Result TestFile(const std::string& sourceName,
                                          const Options& options = {});

// PackStream and UnpackStream into a file, with the file level's care for
// the destination: for a source that is a stream (a pipe copied aside, say).
// The destination is created before anything is read, so a hopeless one
// fails first; so does a source whose Size() is unknown (SourceUnreadable)
// or 4 GiB or more (SourceTooLarge) when packing.
[[nodiscard]] VANTREL_API Result CompressStreamToFile(ReadStream& source,
                                                      const std::string& destName,
                                                      const Options& options = {});
[[nodiscard]] VANTREL_API Result DecompressStreamToFile(ReadStream& source,
                                                        const std::string& destName,
                                                        const Options& options = {});

// Errors of the file level's own, beside the system's: in Result::error with
// SourceUnreadable or DestUnwritable, and from OpenSourceFile.
enum class FileError {
  NotRegularFile = 1,  // a device, pipe or socket where a file was expected
  SourceShrank,        // the source lost bytes while it was being read
  SourceGrew,          // the source holds more than its size said when opened
  SizeUnknown,         // a header must be written, but the source's size is not known
  SymbolicLink,        // a link where links are not followed
  SourceChanged,       // another file than Options::sourceIdentity is under the name now
};
VANTREL_API const std::error_category& FileErrorCategory();
inline std::error_code make_error_code(FileError error) {
  return {static_cast<int>(error), FileErrorCategory()};
}

// Opens `sourceName` for reading as the file calls open their sources, for a
// caller that reads it as a stream itself (to standard output, say): only a
// regular file, a symbolic link only with Options::followSourceLink, and only
// the file Options::sourceIdentity names when that is set; the other options
// are not used. Size() is the file's length when opened; the stream does not
// hold the reads to it (wrap it in a SizedReader for that). On failure it
// returns null and sets `error`: the system's error, or a FileError
// (NotRegularFile, SymbolicLink, SourceChanged). The file stays open until
// the stream is destroyed; on Windows others may read it meanwhile, not
// change it.
[[nodiscard]] VANTREL_API std::unique_ptr<ReadStream> OpenSourceFile(const std::string& sourceName,
                                                                     const Options& options,
                                                                     std::error_code& error);

// ---- Folders held open ------------------------------------------------------
// A path is looked up anew each time it is used, so a folder on it that
// another user renames or swaps for a link in between can send the work
// somewhere else. A Folder is a folder opened once: files named in it by one
// name each (a FileAt) stay in that folder whatever happens to the path that
// led there. For work in folders that others can write, or run by a user
// with more rights than theirs.

// What a name in a folder is, as Folder::Stat and Folder::List see it.
enum class FileKind { Regular, Folder, SymbolicLink, Other, Unknown };

struct FileStatus {
  FileKind kind = FileKind::Unknown;
  FileIdentity identity;
  std::uint64_t size = 0;   // a regular file's length
  std::uint64_t links = 1;  // its names (hard links)
};

class VANTREL_API Folder {
 public:
  // One name of a folder's listing, and its kind where the listing tells it
  // for free (Unknown where a Stat must tell).
  struct Entry {
    std::string name;
    FileKind kind = FileKind::Unknown;
  };

  Folder() noexcept = default;  // no folder
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder `path` leads to, following links on the way and at its
  // end, as a path the user gave is meant. Not IsOpen(), with `error` set,
  // when there is none.
  [[nodiscard]] static Folder Open(const std::string& path, std::error_code& error);
  // Opens the folder `name` in this one (a single name, no separator),
  // never through a symbolic link or another kind of redirection (a
  // junction or mount point on Windows): such a name fails with
  // FileError::SymbolicLink.
  [[nodiscard]] Folder OpenFolder(const std::string& name, std::error_code& error) const;

  bool IsOpen() const { return handle_ != Closed; }
  // The folder itself, as it was when opened.
  const FileIdentity& Identity() const { return identity_; }

  // What `name` in this folder is: with `followLink`, what a link there
  // leads to.
  std::error_code Stat(const std::string& name, bool followLink, FileStatus& status) const;
  // Every name in the folder but "." and "..", in the order the system
  // gives them.
  std::error_code List(std::vector<Entry>& entries) const;
  // Removes `name` from this folder, only while it is still the file
  // `identity` names (else FileError::SourceChanged), and never what a link
  // there leads to.
  std::error_code Remove(const std::string& name, const FileIdentity& identity) const;
  // Flushes the folder's entries (new names, renames) to the disk; nothing
  // on Windows, which flushes folders on its own.
  std::error_code Sync() const;

  // The system's handle (a descriptor on POSIX, a HANDLE on Windows), still
  // owned by this.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  static constexpr std::intptr_t Closed = -1;
  Folder(std::intptr_t handle, const FileIdentity& identity)
      : handle_(handle), identity_(identity) {}
  std::intptr_t handle_ = Closed;
  FileIdentity identity_;
};

// A file given as one name in a folder held open, or, without a folder, as
// a path. The file calls below take either; through a folder nothing but
// that last name is looked up, and it may hold no separator.
struct FileAt {
  const Folder* folder = nullptr;  // must stay open during the call
  std::string name;
  // How messages (Result::path) name the file; `name` when empty.
  std::string label;

  FileAt() = default;
  // A path, followed as the system follows paths.
  explicit FileAt(std::string path) : name(std::move(path)) {}
  FileAt(const Folder& in, std::string fileName, std::string messageName = {})
      : folder(&in), name(std::move(fileName)), label(std::move(messageName)) {}
  const std::string& Label() const { return label.empty() ? name : label; }
};

// The same calls as those below that take names, for files given in held
// folders (or, with FileAt(path), by path). The source, its check against
// the destination, the temporary output, its rename and a replaced file's
// metadata all go through the FileAt's folder.
[[nodiscard]] VANTREL_API Result CompressFile(const FileAt& source, const FileAt& dest,
                                              const Options& options = {});
[[nodiscard]] VANTREL_API Result DecompressFile(const FileAt& source, const FileAt& dest,
                                                const Options& options = {});
[[nodiscard]] VANTREL_API Result TestFile(const FileAt& source, const Options& options = {});
[[nodiscard]] VANTREL_API Result CompressStreamToFile(ReadStream& source, const FileAt& dest,
                                                      const Options& options = {});
[[nodiscard]] VANTREL_API Result DecompressStreamToFile(ReadStream& source, const FileAt& dest,
                                                        const Options& options = {});
[[nodiscard]] VANTREL_API std::unique_ptr<ReadStream> OpenSourceFile(const FileAt& source,
                                                                     const Options& options,
                                                                     std::error_code& error);

// Data held aside for a while, such as a pipe's bytes, whose length packing
// needs before them: a new file in the temporary folder
// (std::filesystem::temp_directory_path(), else /tmp on POSIX), readable and
// writable by its owner only, and gone once this is destroyed, however the
// process ends: on POSIX it never has a name (or loses it at once where the
// file system cannot do without), on Windows the system deletes it when its
// handle closes. Write appends until Reader() is first called; nothing may be
// written after that.
class VANTREL_API ScratchFile : public WriteStream {
 public:
  // Null, with `error` set, when no such file can be created.
  [[nodiscard]] static std::unique_ptr<ScratchFile> Create(std::error_code& error);
  // The bytes written so far, from the first, as a stream whose Size() is
  // their count; valid while this lives, and nothing may be written
  // meanwhile.
  virtual std::unique_ptr<ReadStream> Reader() = 0;
};

// Whether `fileName` (a name without folder) is one of the temporary names
// the file level writes under: ".NAME.<16 hex digits>.tmp". One that is left
// (after a crash or a SIGKILL) is no file of the user's.
VANTREL_API bool IsTemporaryName(const std::string& fileName);

// Removes the temporary files of file operations still running in this
// process, for a signal handler that is about to end it: async-signal-safe,
// and nothing else in the library may be used after it. On Windows it is
// safe in a console control handler.
VANTREL_API void RemovePendingTemporaryFiles() noexcept;

// ---- Memory ----------------------------------------------------------------

// A whole packed file (header and stream) for `data`. Throws std::length_error
// for 4 GiB or more and std::bad_alloc when memory runs out.
VANTREL_API std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> data);
// The same, packed as `options` say (encoder, threads); empty when the
// progress callback cancels, since no packed file is shorter than its header.
VANTREL_API std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> data,
                                           const Options& options);
// The same without exceptions: the packed file into `out` (replacing its
// content), or SourceTooLarge, OutOfMemory or Canceled with `out` empty.
[[nodiscard]] VANTREL_API Result Pack(std::span<const std::uint8_t> data,
                                      std::vector<std::uint8_t>& out, const Options& options = {});

// The most bytes a packed file of `size` unpacked bytes can take, header
// included, for buffers sized before packing. No code is longer than 21 bits
// and a match costs less per byte than a literal; an empty source still
// sends one literal. Typical data packs to well under its size.
constexpr std::uint64_t PackedSizeBound(std::uint64_t size) {
  return HeaderSize + (21 * (size > 0 ? size : 1) + 7) / 8;
}

// Unpacks a whole packed file into `out` (replacing its content). Fails with
// NotPacked or DataTruncated as DecompressFile does; a header that claims
// more than the data can hold, or more than Options::maxSize
// (SizeLimitExceeded), is refused before any memory is reserved. On
// DataTruncated `out` holds what was decoded before the damage was found.
// OutOfMemory when the announced size cannot be reserved.
[[nodiscard]] VANTREL_API Result Unpack(std::span<const std::uint8_t> packed,
                                        std::vector<std::uint8_t>& out);
// The same, unpacked as `options` say (maxSize, progress).
[[nodiscard]] VANTREL_API Result Unpack(std::span<const std::uint8_t> packed,
                                        std::vector<std::uint8_t>& out, const Options& options);

}  // namespace vantrel

template <>
struct std::is_error_code_enum<vantrel::FileError> : std::true_type {};
