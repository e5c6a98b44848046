// What the file layer is on every system: its error category, the check of
// a FileAt, a Folder's moves.
#include "file_system.h"

namespace vantrel::detail {

namespace {

class FileCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantrel.file"; }
  std::string message(int value) const override {
    switch (static_cast<FileError>(value)) {
      case FileError::NotRegularFile:
        return "not a regular file";
      case FileError::SourceShrank:
        return "file shrank while it was being read";
      case FileError::SourceGrew:
        return "file holds more than its size says (it grew while it was read, or is a special "
               "file)";
      case FileError::SizeUnknown:
        return "the source's size is not known before it is read";
      case FileError::SymbolicLink:
        return "is a symbolic link";
      case FileError::SourceChanged:
        return "file was replaced since it was chosen";
    }
    return "unknown file error";
  }
};

}  // namespace

std::error_code CheckFileAt(const FileAt& file) {
  if (file.name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (!file.folder) return {};
  if (!file.folder->IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
#ifdef _WIN32
  // Both separators, and the colon that would name a stream of the file.
  constexpr const char* Separators = "/\\:";
#else
  constexpr const char* Separators = "/";
#endif
  if (file.name.find_first_of(Separators) != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  return {};
}

}  // namespace vantrel::detail

namespace vantrel {

const std::error_category& FileErrorCategory() {
  static const detail::FileCategoryImpl category;
  return category;
}

}  // namespace vantrel

// ---- Folders held open: what is the same on every system -------------------

namespace vantrel {

Folder::~Folder() {
  if (IsOpen()) detail::CloseFolderHandle(handle_);
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), identity_(other.identity_) {
  other.handle_ = Closed;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) detail::CloseFolderHandle(handle_);
    handle_ = other.handle_;
    identity_ = other.identity_;
    other.handle_ = Closed;
  }
  return *this;
}

}  // namespace vantrel
