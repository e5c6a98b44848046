// The C API over the C++ one: options and results converted, exceptions
// stopped at the border.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "vantrel/files.h"
#include "vantrel/vantrel.h"
#include "vantrel/vantrel_c.h"

namespace {

using vantrel::Result;
using vantrel::Status;

// Report turns a Status into its C code with a plain cast, and vantrel_status_message casts back,
// so the two enumerations must agree number for number. A value that drifts on either side stops
// the build here. A new Status needs its own line and a new upper bound in vantrel_status_message.
static_assert(VANTREL_OK == static_cast<int>(Status::Ok));
static_assert(VANTREL_SOURCE_UNREADABLE == static_cast<int>(Status::SourceUnreadable));
static_assert(VANTREL_DEST_UNWRITABLE == static_cast<int>(Status::DestUnwritable));
static_assert(VANTREL_SAME_FILE == static_cast<int>(Status::SameFile));
static_assert(VANTREL_SOURCE_TOO_LARGE == static_cast<int>(Status::SourceTooLarge));
static_assert(VANTREL_NOT_PACKED == static_cast<int>(Status::NotPacked));
static_assert(VANTREL_DATA_TRUNCATED == static_cast<int>(Status::DataTruncated));
static_assert(VANTREL_CANCELED == static_cast<int>(Status::Canceled));
static_assert(VANTREL_OUT_OF_MEMORY == static_cast<int>(Status::OutOfMemory));
static_assert(VANTREL_CHECK_MISMATCH == static_cast<int>(Status::CheckMismatch));
static_assert(VANTREL_SIZE_LIMIT_EXCEEDED == static_cast<int>(Status::SizeLimitExceeded));

// A field of the caller's options, when its struct is new enough to hold it.
template <typename T>
T Field(const vantrel_options* options, T vantrel_options::*field, std::size_t offset, T fallback) {
  // The field counts only if it lies wholly within the size the caller recorded: a 4-byte field at
  // offset 16 is read when size is at least 20 and takes the fallback at 19. A null pointer takes
  // the fallback for every field, so the fallbacks in the converters below are the defaults of a
  // call without options.
  if (options == nullptr || options->size < offset + sizeof(T)) return fallback;
  return options->*field;
}
// A member pointer does not reveal its offset, so the macro derives both from one name and they
// cannot disagree. T is deduced from the field and from the fallback, so the fallback must have
// exactly the field's type; this is why the calls below write 1u, int{...} and std::uint64_t{...}.
#define VANTREL_FIELD(options, name, fallback) \
  Field(options, &vantrel_options::name, offsetof(vantrel_options, name), fallback)

// The caller's one options struct as the options type of each call, which
// takes the fields that call uses.
vantrel::ProgressCallback ToProgress(const vantrel_options* options) {
  const vantrel_progress_fn progress = VANTREL_FIELD(options, progress, vantrel_progress_fn{});
  void* const user = VANTREL_FIELD(options, progress_user, static_cast<void*>(nullptr));
  // Returns an empty callback, not a lambda around a null function pointer.
  if (progress == nullptr) return {};
  // Both pointers are captured by value, so the callback does not depend on the options struct
  // staying alive. What `user` points at must live for as long as the callback can run.
  return [progress, user](std::uint64_t done, std::uint64_t total) {
    return progress(done, total, user) != 0;
  };
}

// Reads only progress and check; encoder and threads have no effect on an incremental packer.
vantrel::PackerOptions ToPackerOptions(const vantrel_options* options) {
  vantrel::PackerOptions converted;
  converted.progress = ToProgress(options);
  converted.check = VANTREL_FIELD(options, check, 0) != 0;
  return converted;
}

vantrel::PackOptions ToPackOptions(const vantrel_options* options) {
  vantrel::PackOptions converted;
  converted.progress = ToProgress(options);
  converted.check = VANTREL_FIELD(options, check, 0) != 0;
  // Any value other than VANTREL_ENCODER_BEST, an unknown number included, selects the standard
  // encoder and is not reported as an error.
  converted.encoder =
      VANTREL_FIELD(options, encoder, int{VANTREL_ENCODER_STANDARD}) == VANTREL_ENCODER_BEST
          ? vantrel::Encoder::Best
          : vantrel::Encoder::Standard;
  converted.threads = VANTREL_FIELD(options, threads, 1u);
  return converted;
}

vantrel::UnpackOptions ToUnpackOptions(const vantrel_options* options) {
  vantrel::UnpackOptions converted;
  converted.progress = ToProgress(options);
  // A limit of 0 in a struct that holds the field is taken literally and does not mean "no limit":
  // vantrel_unpack then refuses every stream whose header gives a size above 0.
  converted.maxSize = VANTREL_FIELD(options, max_size, std::uint64_t{VANTREL_NO_SIZE_LIMIT});
  return converted;
}

// Works on the base part that the file option types share, so the pack, unpack and test converters
// read this field the same way.
void SetSource(const vantrel_options* options, vantrel::SourceOptions& converted) {
  converted.followSourceLink = VANTREL_FIELD(options, follow_source_link, 1) != 0;
}

void SetDest(const vantrel_options* options, vantrel::DestOptions& converted) {
  converted.replaceDestination = VANTREL_FIELD(options, replace_destination, 1) != 0;
  // Unknown values fall to the default branch and sync where needed.
  switch (VANTREL_FIELD(options, sync, int{VANTREL_SYNC_WHERE_NEEDED})) {
    case VANTREL_SYNC_ALWAYS:
      converted.sync = vantrel::SyncPolicy::Always;
      break;
    case VANTREL_SYNC_FILES_ONLY:
      converted.sync = vantrel::SyncPolicy::FilesOnly;
      break;
    default:
      converted.sync = vantrel::SyncPolicy::WhereNeeded;
  }
}

vantrel::PackFileOptions ToPackFileOptions(const vantrel_options* options) {
  vantrel::PackFileOptions converted;
  // Assigns only the PackOptions base of the result; the source, destination and metadata fields
  // belong to other parts and are filled in afterwards.
  static_cast<vantrel::PackOptions&>(converted) = ToPackOptions(options);
  SetSource(options, converted);
  SetDest(options, converted);
  converted.copyMetadata = VANTREL_FIELD(options, copy_metadata, 0) != 0;
  return converted;
}

vantrel::UnpackFileOptions ToUnpackFileOptions(const vantrel_options* options) {
  vantrel::UnpackFileOptions converted;
  static_cast<vantrel::UnpackOptions&>(converted) = ToUnpackOptions(options);
  SetSource(options, converted);
  SetDest(options, converted);
  converted.copyMetadata = VANTREL_FIELD(options, copy_metadata, 0) != 0;
  return converted;
}

// A test takes no destination, so replace_destination, sync and copy_metadata are not read.
vantrel::TestFileOptions ToTestFileOptions(const vantrel_options* options) {
  vantrel::TestFileOptions converted;
  static_cast<vantrel::UnpackOptions&>(converted) = ToUnpackOptions(options);
  SetSource(options, converted);
  return converted;
}

// Returns the status it was given, so callers can return its result directly, and a null `result`
// is allowed. `message` replaces the text of `from` for the codes that Result cannot express.
int Report(int status, const Result& from, vantrel_result* result, const char* message = nullptr) {
  if (result == nullptr) return status;
  result->status = status;
  // Only numbers of these two categories are the system's own error codes. A value from another
  // category would be misread as one, so it is reported as 0.
  const bool fromSystem = from.error && (from.error.category() == std::generic_category() ||
                                         from.error.category() == std::system_category());
  result->system_error = fromSystem ? from.error.value() : 0;
  result->bytes_read = from.bytesRead;
  result->bytes_written = from.bytesWritten;
  result->trailing_bytes = from.trailingBytes;
  result->checked = from.checked ? 1 : 0;
  std::string text;
  try {
    text = message != nullptr ? message : from.Message();
  } catch (...) {
    text = vantrel_status_message(status);
  }
  // Keeps one byte for the terminator: an array of N bytes takes at most N - 1 bytes of text, and
  // longer text is cut.
  const std::size_t n = std::min(text.size(), sizeof result->message - 1);
  std::memcpy(result->message, text.data(), n);
  result->message[n] = '\0';
  return status;
}

int Report(const Result& from, vantrel_result* result) {
  return Report(static_cast<int>(from.status), from, result);
}

int Fail(int status, vantrel_result* result) {
  // Passes the text explicitly, because an empty Result would describe its own default status and
  // not this one.
  return Report(status, Result{}, result, vantrel_status_message(status));
}

// The caller's buffer as a stream; a write past its end stops the run.
class BufferWriter final : public vantrel::WriteStream {
 public:
  BufferWriter(void* out, std::size_t capacity)
      : out_(static_cast<std::uint8_t*>(out)), capacity_(capacity) {}
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    // used_ never exceeds capacity_, so the subtraction cannot wrap, as used_ + count could. With
    // capacity 100 and 90 used, a write of 11 is refused whole: nothing is copied and used_ stays
    // 90.
    if (count > capacity_ - used_) {
      // Lets vantrel_pack tell a buffer that is too small from any other failed run.
      overflowed_ = true;
      error = std::make_error_code(std::errc::no_buffer_space);
      return;
    }
    // An empty buffer may be a null pointer, which memcpy must not be given even for 0 bytes.
    if (count > 0) std::memcpy(out_ + used_, buffer, count);
    used_ += count;
  }
  std::size_t Used() const { return used_; }
  bool Overflowed() const { return overflowed_; }

 private:
  std::uint8_t* out_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool overflowed_ = false;
};

class BufferReader final : public vantrel::ReadStream {
 public:
  BufferReader(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    // position_ never passes size_, so the rest cannot wrap; at the end n is 0, which is how the
    // reader reports the end of the data.
    const std::size_t n = std::min(count, size_ - position_);
    if (n > 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
  }
  // The size of the whole buffer, not of what is left to read.
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Runs a call of the C++ API, turning what it throws into a status: the
// progress callback is the caller's C code, but memory may still run out.
template <typename Call>
int Guarded(vantrel_result* result, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return Fail(VANTREL_OUT_OF_MEMORY, result);
  } catch (...) {
    return Fail(VANTREL_UNEXPECTED, result);
  }
}

// One step of an incremental call over the caller's buffers.
template <typename Step>
int Incremental(const void* input, size_t input_size, size_t* used, void* output, size_t capacity,
                size_t* written, vantrel_result* result, Step step) {
  // A null buffer is accepted only with size 0. The counters are checked before they are cleared,
  // so an invalid argument leaves both as the caller had them.
  if ((input == nullptr && input_size > 0) || (output == nullptr && capacity > 0) ||
      used == nullptr || written == nullptr)
    return Fail(VANTREL_INVALID_ARGUMENT, result);
  *used = 0;
  *written = 0;
  return Guarded(result, [&] {
    std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(input), input_size);
    std::span<std::uint8_t> out(static_cast<std::uint8_t*>(output), capacity);
    // The step takes the spans by reference and shortens them to what it left over, so the counts
    // come from the difference: 100 bytes given and 30 left make *used 70. If the step throws,
    // both counts stay 0.
    const Result outcome = step(in, out);
    *used = input_size - in.size();
    *written = capacity - out.size();
    return Report(outcome, result);
  });
}

}  // namespace

extern "C" {

const char* vantrel_version(void) {
  return vantrel::Version();
}

const char* vantrel_status_message(int status) {
  switch (status) {
    // These three codes exist only in the C API and have no Status to describe them.
    case VANTREL_BUFFER_TOO_SMALL:
      return "output buffer is too small";
    case VANTREL_INVALID_ARGUMENT:
      return "invalid argument";
    case VANTREL_UNEXPECTED:
      return "unexpected failure inside the library";
    default:
      // The range check keeps the cast within the enumeration. It relies on SizeLimitExceeded
      // being the last Status; one added after it would come out as "unknown status" until this
      // bound moves.
      if (status >= 0 && status <= static_cast<int>(Status::SizeLimitExceeded))
        return vantrel::Describe(static_cast<Status>(status));
      return "unknown status";
  }
}

void vantrel_options_init(vantrel_options* options) {
  if (options == nullptr) return;
  // Clears everything first, so only the defaults that are not zero need a line below. A null
  // options pointer gets the converters' fallbacks instead, so a default changed here must change
  // there too.
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  options->threads = 1;
  options->follow_source_link = 1;
  options->replace_destination = 1;
  options->max_size = VANTREL_NO_SIZE_LIMIT;
}

uint64_t vantrel_packed_bound(uint64_t size) {
  return vantrel::PackedSizeBound(size);
}

int vantrel_unpacked_size(const void* packed, size_t packed_size, uint32_t* size) {
  if ((packed == nullptr && packed_size > 0) || size == nullptr) return VANTREL_INVALID_ARGUMENT;
  BufferReader reader(packed, packed_size);
  // There is no result struct to fill, and Report accepts null, so a failure is visible only in
  // the returned status.
  return Guarded(nullptr,
                 [&] { return static_cast<int>(vantrel::ReadHeader(reader, *size).status); });
}

int vantrel_pack(const void* data, size_t size, void* out, size_t capacity, size_t* written,
                 const vantrel_options* options, vantrel_result* result) {
  if ((data == nullptr && size > 0) || (out == nullptr && capacity > 0) || written == nullptr)
    return Fail(VANTREL_INVALID_ARGUMENT, result);
  *written = 0;
  return Guarded(result, [&] {
    BufferReader reader(data, size);
    BufferWriter writer(out, capacity);
    const Result packed = vantrel::PackStream(reader, writer, ToPackOptions(options));
    // Looked at before the run's own result, since the refused write also makes the run fail, and
    // that status would not tell the caller to retry with more room.
    if (writer.Overflowed()) {
      // The run stopped early, so the exact packed size is unknown and the bound is reported
      // instead, capped where size_t is narrower than 64 bits.
      const std::uint64_t bound = vantrel::PackedSizeBound(size);
      *written = static_cast<std::size_t>(
          std::min<std::uint64_t>(bound, std::numeric_limits<std::size_t>::max()));
      return Fail(VANTREL_BUFFER_TOO_SMALL, result);
    }
    // After any other failure *written stays 0, even if part of the output reached the buffer.
    if (packed) *written = writer.Used();
    return Report(packed, result);
  });
}

int vantrel_unpack(const void* packed, size_t packed_size, void* out, size_t capacity,
                   size_t* written, const vantrel_options* options, vantrel_result* result) {
  if ((packed == nullptr && packed_size > 0) || (out == nullptr && capacity > 0) ||
      written == nullptr)
    return Fail(VANTREL_INVALID_ARGUMENT, result);
  *written = 0;
  return Guarded(result, [&] {
    BufferReader reader(packed, packed_size);
    std::uint32_t size = 0;
    // The header is read on its own first, so that the limit and the capacity are checked before
    // anything is unpacked.
    if (const Result header = vantrel::ReadHeader(reader, size); !header)
      return Report(header, result);
    const vantrel::UnpackOptions converted = ToUnpackOptions(options);
    // The limit first: a buffer too small must not invite a larger one.
    if (size > converted.maxSize) return Fail(VANTREL_SIZE_LIMIT_EXCEEDED, result);
    if (size > capacity) {
      *written = size;
      // Here the size needed is known from the header: with 5000 stored and a capacity of 4096,
      // *written becomes 5000. A refusal by the limit above leaves it at 0.
      return Fail(VANTREL_BUFFER_TOO_SMALL, result);
    }
    // The first reader has already moved past the header, while UnpackStream is given the stream
    // from its start. *written is then set even if unpacking fails, and counts the bytes that did
    // reach the buffer.
    BufferReader whole(packed, packed_size);
    BufferWriter writer(out, capacity);
    const Result unpacked = vantrel::UnpackStream(whole, writer, converted);
    *written = writer.Used();
    return Report(unpacked, result);
  });
}

int vantrel_pack_file(const char* source, const char* dest, const vantrel_options* options,
                      vantrel_result* result) {
  if (source == nullptr || dest == nullptr) return Fail(VANTREL_INVALID_ARGUMENT, result);
  return Guarded(result, [&] {
    // The options are converted inside the guarded call, so an exception from the conversion also
    // becomes a status.
    return Report(vantrel::PackFile(source, dest, ToPackFileOptions(options)), result);
  });
}

int vantrel_unpack_file(const char* source, const char* dest, const vantrel_options* options,
                        vantrel_result* result) {
  if (source == nullptr || dest == nullptr) return Fail(VANTREL_INVALID_ARGUMENT, result);
  return Guarded(result, [&] {
    return Report(vantrel::UnpackFile(source, dest, ToUnpackFileOptions(options)), result);
  });
}

int vantrel_test_file(const char* source, const vantrel_options* options, vantrel_result* result) {
  if (source == nullptr) return Fail(VANTREL_INVALID_ARGUMENT, result);
  return Guarded(result, [&] {
    return Report(vantrel::TestFile(source, ToTestFileOptions(options)), result);
  });
}

// The handle holds the C++ packer by value, so one allocation and one delete cover both.
struct vantrel_packer {
  vantrel_packer(std::uint64_t size, const vantrel::PackerOptions& options)
      : packer(size, options) {}
  vantrel::Packer packer;
};

vantrel_packer* vantrel_packer_new(uint64_t size, const vantrel_options* options) {
  try {
    // Whatever is thrown, by the allocation, the conversion or the constructor, becomes a null
    // handle; the caller does not learn the reason.
    return new vantrel_packer(size, ToPackerOptions(options));
  } catch (...) {
    return nullptr;
  }
}

void vantrel_packer_free(vantrel_packer* packer) {
  // Deleting null does nothing, so the result of a failed vantrel_packer_new may be passed here.
  delete packer;
}

int vantrel_packer_update(vantrel_packer* packer, const void* input, size_t input_size,
                          size_t* used, void* output, size_t capacity, size_t* written,
                          vantrel_result* result) {
  // Checked before Incremental runs, so with a null handle *used and *written are not cleared.
  if (packer == nullptr) return Fail(VANTREL_INVALID_ARGUMENT, result);
  return Incremental(input, input_size, used, output, capacity, written, result,
                     [&](std::span<const std::uint8_t>& in, std::span<std::uint8_t>& out) {
                       return packer->packer.Update(in, out);
                     });
}

int vantrel_packer_finished(const vantrel_packer* packer) {
  // A null handle counts as not finished.
  return packer != nullptr && packer->packer.Finished() ? 1 : 0;
}

struct vantrel_unpacker {
  explicit vantrel_unpacker(const vantrel::UnpackOptions& options) : unpacker(options) {}
  vantrel::Unpacker unpacker;
};

vantrel_unpacker* vantrel_unpacker_new(const vantrel_options* options) {
  try {
    return new vantrel_unpacker(ToUnpackOptions(options));
  } catch (...) {
    return nullptr;
  }
}

void vantrel_unpacker_free(vantrel_unpacker* unpacker) {
  delete unpacker;
}

int vantrel_unpacker_update(vantrel_unpacker* unpacker, const void* input, size_t input_size,
                            size_t* used, void* output, size_t capacity, size_t* written, int end,
                            vantrel_result* result) {
  if (unpacker == nullptr) return Fail(VANTREL_INVALID_ARGUMENT, result);
  return Incremental(input, input_size, used, output, capacity, written, result,
                     [&](std::span<const std::uint8_t>& in, std::span<std::uint8_t>& out) {
                       // Any nonzero `end` is passed on as true; the packer's update has no such
                       // argument because its total size is given when it is created.
                       return unpacker->unpacker.Update(in, out, end != 0);
                     });
}

int vantrel_unpacker_finished(const vantrel_unpacker* unpacker) {
  return unpacker != nullptr && unpacker->unpacker.Finished() ? 1 : 0;
}

}  // extern "C"
