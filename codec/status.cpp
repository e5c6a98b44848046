// Status words for people and for std::error_code, and the library's version.
#include <string>
#include <system_error>

#include "vantrel/vantrel.h"

namespace vantrel {

namespace {

// Lets a Status travel inside a std::error_code: the code's integer is cast back to a Status and
// worded by Describe, so both routes give the same text.
class StatusCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantrel"; }
  std::string message(int value) const override { return Describe(static_cast<Status>(value)); }
};

}  // namespace

const char* Version() {
  return VANTREL_VERSION_STRING;
}

const char* Describe(Status status) {
  switch (status) {
    case Status::Ok:
      return "success";
    case Status::SourceUnreadable:
      return "cannot read the source";
    case Status::DestUnwritable:
      return "cannot write the destination";
    case Status::SameFile:
      return "source and destination are the same file";
    case Status::SourceTooLarge:
      return "file is too large for the format (4 GiB or more)";
    case Status::NotPacked:
      return "not a packed file";
    case Status::DataTruncated:
      return "packed data is truncated or damaged";
    case Status::Canceled:
      return "canceled";
    case Status::OutOfMemory:
      return "out of memory";
    case Status::CheckMismatch:
      return "unpacked data does not match its check value";
    case Status::SizeLimitExceeded:
      return "unpacked size is over the limit set";
  }
  // Reached by values that match no case, which message() can pass because it casts whatever
  // integer it gets.
  return "unknown error";
}

// Joins up to three parts with ": ", leaving out an empty path and an unset error. With path
// "a.bin" and DestUnwritable it gives "a.bin: cannot write the destination", then the error's own
// text if set.
std::string Result::Message() const {
  std::string message = path.empty() ? "" : path + ": ";
  message += Describe(status);
  if (error) message += ": " + error.message();
  return message;
}

const std::error_category& StatusCategory() {
  // Error categories compare by address, so every caller must get this one instance.
  static const StatusCategoryImpl category;
  return category;
}

}  // namespace vantrel
