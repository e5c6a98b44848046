/*
 * Gives the file layer's own errors a std::error_category with message texts, so that they travel
 * in the same std::error_code as the system's.
 */
#include "file_stream.h"

namespace vantrel::detail {

namespace {

class FileCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantrel.file"; }
  std::string message(int value) const override {
    switch (static_cast<FileErrc>(value)) {
      case FileErrc::NotRegularFile:
        return "not a regular file";
      case FileErrc::SourceShrank:
        return "file shrank while it was being read";
      case FileErrc::SourceGrew:
        return "file holds more than its size says (it grew while it was read, or is a special file)";
      case FileErrc::SizeUnknown:
        return "the source's size is not known before it is read";
      case FileErrc::SymbolicLink:
        return "is a symbolic link";
      case FileErrc::SourceChanged:
        return "file was replaced since it was chosen";
    }
    // An error_code can pair any int with this category, so a value that matches no case ends
    // here.
    return "unknown file error";
  }
};

}  // namespace

}  // namespace vantrel::detail

namespace vantrel {

const std::error_category& FileErrorCategory() {
  // Categories compare by address, so callers must all get this one object; it is built on the
  // first call, even one made during static initialization.
  static const detail::FileCategoryImpl category;
  return category;
}

}  // namespace vantrel
