// vantrel._vantrel: the library's memory, stream and file calls for Python.
// The package around it (vantrel/) holds the exception classes and Status.
//
// Coding runs without the GIL, so other Python threads go on meanwhile; the
// progress callable and the check for signals (Ctrl-C) take it back.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <vantrel/files.h>
#include <vantrel/vantrel.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Without a progress callable, signals are still looked at once this many
// more bytes are done, so that Ctrl-C stops a long run. Counted in bytes, not
// calls: packing on threads reads 64 KiB a call, and a count of 64 calls let
// a 4 MB file pack to its end before a signal was seen.
constexpr std::uint64_t SignalCheckBytes = 256 * 1024;

// Carries a Python exception raised during a run (by the progress callable,
// or a signal handler such as KeyboardInterrupt's) out through the library,
// which unwinds and removes its temporary file on the way.
struct PythonRaised {};

// The progress callable, called without the GIL held.
class Progress {
 public:
  explicit Progress(py::object callable) : callable_(std::move(callable)) {
    if (!callable_.is_none() && !PyCallable_Check(callable_.ptr())) {
      throw py::type_error("progress must be callable or None");
    }
  }

  vantrel::ProgressCallback Callback() {
    return [this](std::uint64_t done, std::uint64_t total) { return Call(done, total); };
  }
  // The options of a call, with this as their progress.
  template <typename Options = vantrel::PackOptions>
  Options Packing(unsigned threads = 1, bool best = false, bool check = false) {
    Options options;
    options.threads = threads;
    options.encoder = best ? vantrel::Encoder::Best : vantrel::Encoder::Standard;
    options.check = check;
    options.progress = Callback();
    return options;
  }
  template <typename Options = vantrel::UnpackOptions>
  Options Unpacking() {
    Options options;
    options.progress = Callback();
    return options;
  }

  // Runs Python code (GIL held): true when it raised, which is kept.
  template <typename Code>
  bool Raised(Code&& code) {
    try {
      code();
      return false;
    } catch (py::error_already_set& e) {
      if (!raised_) raised_ = std::move(e);
    } catch (py::builtin_exception& e) {
      e.set_error();
      if (!raised_) raised_ = py::error_already_set();
    }
    return true;
  }

  // Raises, with the GIL held again, what Python code raised during the run.
  void RaiseIfRaised() {
    if (raised_) throw std::move(*raised_);
  }

 private:
  bool Call(std::uint64_t done, std::uint64_t total) {
    const bool quiet = callable_.is_none();
    if (quiet && done >= checked_ && done - checked_ < SignalCheckBytes) return true;
    checked_ = done;
    py::gil_scoped_acquire gil;
    bool goOn = true;
    if (Raised([&] {
          if (PyErr_CheckSignals() != 0) throw py::error_already_set();
          if (!quiet) goOn = callable_(done, total).ptr() != Py_False;
        })) {
      throw PythonRaised{};
    }
    return goOn;
  }

  py::object callable_;
  std::uint64_t checked_ = 0;  // `done` when signals were last looked at
  std::optional<py::error_already_set> raised_;
};

// A bytes-like object's memory, held (and so kept from resizing) while the
// GIL is released.
class Buffer {
 public:
  explicit Buffer(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~Buffer() { PyBuffer_Release(&view_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::span<const std::uint8_t> Bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// How many bytes a readinto or write call says it handled, at most `count`.
std::size_t Handled(const py::object& answer, std::size_t count, const char* what) {
  if (!PyLong_Check(answer.ptr())) throw py::type_error(std::string(what) + " must return an int");
  const auto n = answer.cast<long long>();
  if (n < 0 || static_cast<unsigned long long>(n) > count) {
    throw py::value_error(std::string(what) + " returned " + std::to_string(n) + " for " +
                          std::to_string(count) + " bytes");
  }
  return static_cast<std::size_t>(n);
}

// A Python binary file object as the library's source: readinto (or read)
// for each block the coder asks for, with the GIL taken for it.
class PythonReader final : public vantrel::ReadStream {
 public:
  PythonReader(const py::object& file, Progress& keeper,
               std::optional<std::uint64_t> size = std::nullopt)
      : keeper_(keeper), size_(size) {
    readinto_ = py::getattr(file, "readinto", py::none());
    read_ = py::getattr(file, "read");
  }

  std::size_t Read(void* buffer, std::size_t count, std::error_code& error) override {
    py::gil_scoped_acquire gil;
    std::size_t n = 0;
    if (keeper_.Raised([&] {
          if (!readinto_.is_none()) {
            // A buffer of Python's own, not a view of the coder's: code that
            // keeps what it was given cannot reach the coder's memory later.
            const auto into = py::reinterpret_steal<py::object>(
                PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count)));
            if (!into) throw py::error_already_set();
            const py::object got = readinto_(into);
            if (got.is_none()) throw py::value_error("the source has no data now (non-blocking)");
            n = Handled(got, count, "readinto");
            if (n > 0) std::memcpy(buffer, PyByteArray_AS_STRING(into.ptr()), n);
            return;
          }
          const Buffer got(read_(count));
          n = Handled(py::int_(got.Bytes().size()), count, "read");
          if (n > 0) std::memcpy(buffer, got.Bytes().data(), n);
        })) {
      error = std::make_error_code(std::errc::io_error);
      return 0;
    }
    return n;
  }

  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  Progress& keeper_;
  std::optional<std::uint64_t> size_;
  py::object readinto_;
  py::object read_;
};

// A Python binary file object as the library's sink. A write that takes part
// of the bytes is called again for the rest; one that returns None took all,
// as shutil.copyfileobj assumes.
class PythonWriter final : public vantrel::WriteStream {
 public:
  PythonWriter(const py::object& file, Progress& keeper)
      : keeper_(keeper), write_(py::getattr(file, "write")) {}

  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    py::gil_scoped_acquire gil;
    const auto* p = static_cast<const char*>(buffer);
    if (keeper_.Raised([&] {
          while (count > 0) {
            // A copy, as for reads: the coder's buffer is reused at once.
            const py::object took = write_(py::bytes(p, count));
            const std::size_t n = took.is_none() ? count : Handled(took, count, "write");
            if (n == 0) throw py::value_error("the destination took no bytes");
            p += n;
            count -= n;
          }
        })) {
      error = std::make_error_code(std::errc::io_error);
    }
  }

 private:
  Progress& keeper_;
  py::object write_;
};

py::str Decoded(const std::string& text) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// A path as the library takes it: the file system's bytes (UTF-8 on Windows).
std::string Encoded(const py::object& path) {
  const auto bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  return bytes;
}

// Raises the vantrel.Error subclass for a failed result, naming `path`.
[[noreturn]] void RaiseFailure(const vantrel::Result& result, const py::object& path) {
  py::object errnum = py::none();
  py::object reason = py::none();
  if (result.error) {
    const auto& category = result.error.category();
    if (category == std::generic_category() || category == std::system_category()) {
      errnum = py::int_(result.error.value());
    }
    reason = Decoded(result.error.message());
  }
  const py::object error =
      py::module_::import("vantrel._types")
          .attr("_error")(static_cast<int>(result.status), path, errnum, reason);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The path object the caller passed for the file a failure concerns, or
// None. `paths` pairs each name given to the library with that object.
py::object PathFor(const vantrel::Result& result,
                   std::initializer_list<std::pair<const std::string*, py::object>> paths) {
  for (const auto& [name, object] : paths) {
    if (!result.path.empty() && *name == result.path) {
      return py::module_::import("os").attr("fspath")(object);
    }
  }
  return py::none();
}

// A file object's name when it has one that is a path (open() gives it).
py::object NameOf(const py::object& file) {
  const py::object name = py::getattr(file, "name", py::none());
  if (py::isinstance<py::str>(name) || py::isinstance<py::bytes>(name)) return name;
  return py::none();
}

// Streams carry no paths: a failure names the stream's side.
py::object StreamFor(const vantrel::Result& result, const py::object& source,
                     const py::object& dest) {
  switch (result.status) {
    case vantrel::Status::DestUnwritable:
      return NameOf(dest);
    case vantrel::Status::SourceUnreadable:
    case vantrel::Status::SourceTooLarge:
    case vantrel::Status::NotPacked:
    case vantrel::Status::DataTruncated:
    case vantrel::Status::CheckMismatch:
    case vantrel::Status::SizeLimitExceeded:
      return NameOf(source);
    default:
      return py::none();
  }
}

py::object Outcome(const vantrel::Result& result) {
  return py::module_::import("vantrel._types")
      .attr("Result")(result.bytesRead, result.bytesWritten, result.trailingBytes, result.checked);
}

py::bytes ToBytes(const std::vector<std::uint8_t>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Runs a library call without the GIL, then raises what it failed with.
template <typename Call>
vantrel::Result Run(Progress& progress, Call&& call) {
  vantrel::Result result;
  {
    py::gil_scoped_release released;
    try {
      result = call();
    } catch (const PythonRaised&) {
    }
  }
  progress.RaiseIfRaised();
  return result;
}

py::bytes Pack(const py::object& data, const py::object& callable, unsigned threads, bool best,
               bool check) {
  const Buffer buffer(data);
  Progress progress(callable);
  const vantrel::PackOptions options = progress.Packing(threads, best, check);
  std::vector<std::uint8_t> packed;
  const vantrel::Result result =
      Run(progress, [&] { return vantrel::Pack(buffer.Bytes(), packed, options); });
  if (!result) RaiseFailure(result, py::none());
  return ToBytes(packed);
}

// Memory as the library's source and sink, for unpack().
class MemoryReader final : public vantrel::ReadStream {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t Read(void* buffer, std::size_t count, std::error_code&) override {
    const std::size_t n = std::min(count, data_.size() - position_);
    if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::optional<std::uint64_t> Size() const override { return data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

class MemoryWriter final : public vantrel::WriteStream {
 public:
  explicit MemoryWriter(std::span<std::uint8_t> room) : room_(room) {}
  void Write(const void* buffer, std::size_t count, std::error_code& error) override {
    if (count > room_.size() - used_) {
      error = std::make_error_code(std::errc::no_buffer_space);
      return;
    }
    if (count > 0) std::memcpy(room_.data() + used_, buffer, count);
    used_ += count;
  }

 private:
  std::span<std::uint8_t> room_;
  std::size_t used_ = 0;
};

// Unpacks straight into the bytes object it returns, made at the size the
// header announces once that is known to be possible and allowed: the
// output is held once, not built aside and copied.
py::bytes Unpack(const py::object& packed, std::optional<std::uint64_t> maxSize) {
  const Buffer buffer(packed);
  vantrel::UnpackOptions options;
  if (maxSize) options.maxSize = *maxSize;
  MemoryReader header(buffer.Bytes());
  std::uint32_t size = 0;
  vantrel::Result result = vantrel::ReadHeader(header, size);
  if (result && size > options.maxSize) result.status = vantrel::Status::SizeLimitExceeded;
  if (!result) RaiseFailure(result, py::none());
  auto data = py::reinterpret_steal<py::bytes>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!data) {
    PyErr_Clear();
    result.status = vantrel::Status::OutOfMemory;
    RaiseFailure(result, py::none());
  }
  // Nobody else sees the new object yet: it is written without the GIL.
  const std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(data.ptr())),
                                     size);
  {
    py::gil_scoped_release released;
    MemoryReader reader(buffer.Bytes());
    MemoryWriter writer(room);
    result = vantrel::UnpackStream(reader, writer, options);
  }
  if (!result) RaiseFailure(result, py::none());
  return data;
}

// Where the file calls' keywords go.
template <typename Options>
void SetFileOptions(Options& options, bool copyMetadata, bool followSourceLink, bool replace,
                    bool sync) {
  options.copyMetadata = copyMetadata;
  options.followSourceLink = followSourceLink;
  options.replaceDestination = replace;
  options.sync = sync ? vantrel::SyncPolicy::Always : vantrel::SyncPolicy::WhereNeeded;
}

// PackFile or UnpackFile from `source` to `dest` with the options that
// `setUp` makes with the progress.
template <typename Call, typename SetUp>
py::object FileCall(const py::object& source, const py::object& dest, const py::object& callable,
                    Call call, SetUp setUp) {
  const std::string sourceName = Encoded(source);
  const std::string destName = Encoded(dest);
  Progress progress(callable);
  const auto options = setUp(progress);
  const vantrel::Result result = Run(progress, [&] { return call(sourceName, destName, options); });
  if (!result) RaiseFailure(result, PathFor(result, {{&sourceName, source}, {&destName, dest}}));
  return Outcome(result);
}

py::object PackFile(const py::object& source, const py::object& dest, const py::object& callable,
                    bool copyMetadata, unsigned threads, bool best, bool check,
                    bool followSourceLink, bool replace, bool sync) {
  const auto call = [](const std::string& from, const std::string& to,
                       const vantrel::PackFileOptions& options) {
    return vantrel::PackFile(from, to, options);
  };
  return FileCall(source, dest, callable, call, [&](Progress& progress) {
    auto options = progress.Packing<vantrel::PackFileOptions>(threads, best, check);
    SetFileOptions(options, copyMetadata, followSourceLink, replace, sync);
    return options;
  });
}

py::object UnpackFile(const py::object& source, const py::object& dest, const py::object& callable,
                      bool copyMetadata, bool followSourceLink, bool replace, bool sync) {
  const auto call = [](const std::string& from, const std::string& to,
                       const vantrel::UnpackFileOptions& options) {
    return vantrel::UnpackFile(from, to, options);
  };
  return FileCall(source, dest, callable, call, [&](Progress& progress) {
    auto options = progress.Unpacking<vantrel::UnpackFileOptions>();
    SetFileOptions(options, copyMetadata, followSourceLink, replace, sync);
    return options;
  });
}

py::object TestFile(const py::object& source, const py::object& callable) {
  const std::string sourceName = Encoded(source);
  Progress progress(callable);
  const auto options = progress.Unpacking<vantrel::TestFileOptions>();
  const vantrel::Result result =
      Run(progress, [&] { return vantrel::TestFile(sourceName, options); });
  if (!result) RaiseFailure(result, PathFor(result, {{&sourceName, source}}));
  return Outcome(result);
}

// A whole packed file from a source of `size` bytes onto a sink.
py::object PackStream(const py::object& source, const py::object& dest, std::uint64_t size,
                      const py::object& callable, unsigned threads, bool best, bool check) {
  Progress progress(callable);
  PythonReader reader(source, progress);
  PythonWriter writer(dest, progress);
  const vantrel::PackOptions options = progress.Packing(threads, best, check);
  const vantrel::Result result = Run(progress, [&] {
    vantrel::SizedReader sized(reader, size);
    return vantrel::PackStream(sized, writer, options);
  });
  if (!result) RaiseFailure(result, StreamFor(result, source, dest));
  return Outcome(result);
}

// A whole packed file from a source, unpacked onto a sink. `size`, when
// known, is what the source holds: a header that claims more than that can
// hold is then refused as NotPacked.
py::object UnpackStream(const py::object& source, const py::object& dest,
                        std::optional<std::uint64_t> size, const py::object& callable) {
  Progress progress(callable);
  PythonReader reader(source, progress, size);
  PythonWriter writer(dest, progress);
  const vantrel::UnpackOptions options = progress.Unpacking();
  const vantrel::Result result =
      Run(progress, [&] { return vantrel::UnpackStream(reader, writer, options); });
  if (!result) RaiseFailure(result, StreamFor(result, source, dest));
  return Outcome(result);
}

// The library's Packer and Unpacker for Python: each call takes all the
// bytes it is given and returns what they give, as far as the coder has gone
// (a packer keeps back the last few bytes it was fed until more arrive;
// unpacking yields at most 48 bytes for each byte fed, the format's bound).
template <typename Coder>
class Incremental {
  // The coder's options: a packer's check value, or none (an unpacker
  // verifies whatever check value there is).
  static auto OptionsOf(Progress& progress, bool check) {
    if constexpr (std::is_same_v<Coder, vantrel::Packer>) {
      vantrel::PackerOptions options;
      options.progress = progress.Callback();
      options.check = check;
      return options;
    } else {
      return progress.Unpacking();
    }
  }

 public:
  // `arguments` come before the options in the coder's constructor.
  template <typename... Arguments>
  Incremental(py::object callable, bool check, Arguments... arguments)
      : progress_(std::move(callable)), coder_(arguments..., OptionsOf(progress_, check)) {}

  // `end` (unpacking): `data` holds the last bytes of the file.
  py::bytes Update(const py::object& data, bool end) {
    if (busy_) throw py::value_error("in use by another thread");
    if (stopped_) throw py::value_error("stopped when Python code raised");
    if (!result_) RaiseFailure(result_, py::none());  // a failure ends the run for good
    if (coder_.Finished()) throw py::value_error("the packed file was finished");
    const Buffer buffer(data);
    std::span<const std::uint8_t> input = buffer.Bytes();
    busy_ = true;
    std::vector<std::uint8_t> out;
    vantrel::Result result;
    bool raised = false;
    {
      py::gil_scoped_release released;
      try {
        result = Drive(input, end, out);
      } catch (const PythonRaised&) {
        raised = true;
      }
    }
    busy_ = false;
    if (raised) {
      stopped_ = true;  // the run may be anywhere: refuse to go on
      progress_.RaiseIfRaised();
    }
    result_ = result;
    if (!result) RaiseFailure(result, py::none());
    if (!input.empty()) throw py::value_error("more bytes than the size given");
    return ToBytes(out);
  }

  // Finished, and well.
  bool Finished() const { return coder_.Finished() && result_.ok(); }
  const Coder& coder() const { return coder_; }
  py::object Summary() const { return Outcome(result_); }

 private:
  static constexpr std::size_t Room = 64 * 1024;

  vantrel::Result Call(std::span<const std::uint8_t>& input, std::span<std::uint8_t>& room,
                       bool end) {
    if constexpr (std::is_same_v<Coder, vantrel::Unpacker>) {
      return coder_.Update(input, room, end);
    } else {
      return coder_.Update(input, room);
    }
  }

  // Feeds `input`, taking the output into `out` as it comes, until the input
  // is used up and nothing is held back, or a call moves nothing at all.
  vantrel::Result Drive(std::span<const std::uint8_t>& input, bool end,
                        std::vector<std::uint8_t>& out) {
    for (;;) {
      const std::size_t had = out.size();
      out.resize(had + Room);
      std::span<std::uint8_t> room(out.data() + had, Room);
      const std::size_t fed = input.size();
      const vantrel::Result result = Call(input, room, end);
      out.resize(out.size() - room.size());
      if (!result || coder_.Finished()) return result;
      if (room.empty()) continue;
      if ((input.empty() && !end) || (input.size() == fed && out.size() == had)) return result;
    }
  }

  Progress progress_;
  Coder coder_;
  vantrel::Result result_;
  bool busy_ = false;
  bool stopped_ = false;
};

using PythonPacker = Incremental<vantrel::Packer>;
using PythonUnpacker = Incremental<vantrel::Unpacker>;

py::object UnpackedSize(const py::object& packed) {
  const Buffer buffer(packed);
  const auto size = vantrel::ReadPackedSize(buffer.Bytes());
  return size ? py::object(py::int_(*size)) : py::object(py::none());
}

}  // namespace

PYBIND11_MODULE(_vantrel, m) {
  using namespace py::literals;
  m.doc() = "The vantrel library's calls; use them through the vantrel package.";
  m.attr("HEADER_SIZE") = vantrel::HeaderSize;
  m.attr("MAX_UNPACKED_SIZE") = vantrel::MaxUnpackedSize;
  m.def("version", &vantrel::Version);
  m.def("describe",
        [](int status) { return vantrel::Describe(static_cast<vantrel::Status>(status)); });
  // pack and pack_file on threads by default (see vantrel/__init__.py).
  m.def("pack", &Pack, "data"_a, py::kw_only(), "progress"_a = py::none(), "threads"_a = 0,
        "best"_a = false, "check"_a = false);
  m.def("unpack", &Unpack, "packed"_a, py::kw_only(), "max_size"_a = py::none());
  m.def("unpacked_size", &UnpackedSize, "packed"_a);
  m.def("pack_file", &PackFile, "source"_a, "dest"_a, py::kw_only(), "progress"_a = py::none(),
        "copy_metadata"_a = false, "threads"_a = 0, "best"_a = false, "check"_a = false,
        "follow_source_link"_a = true, "replace"_a = true, "sync"_a = false);
  m.def("unpack_file", &UnpackFile, "source"_a, "dest"_a, py::kw_only(), "progress"_a = py::none(),
        "copy_metadata"_a = false, "follow_source_link"_a = true, "replace"_a = true,
        "sync"_a = false);
  m.def("pack_stream", &PackStream, "source"_a, "dest"_a, "size"_a, py::kw_only(),
        "progress"_a = py::none(), "threads"_a = 1, "best"_a = false, "check"_a = false);
  m.def("unpack_stream", &UnpackStream, "source"_a, "dest"_a, "size"_a, py::kw_only(),
        "progress"_a = py::none());
  py::class_<PythonPacker>(m, "Packer")
      .def(py::init([](std::uint64_t size, py::object progress, bool check) {
             if (size >= vantrel::MaxUnpackedSize) {
               vantrel::Result tooLarge;
               tooLarge.status = vantrel::Status::SourceTooLarge;
               RaiseFailure(tooLarge, py::none());
             }
             return std::make_unique<PythonPacker>(std::move(progress), check, size);
           }),
           "size"_a, py::kw_only(), "progress"_a = py::none(), "check"_a = false)
      .def("update", &PythonPacker::Update, "data"_a, "end"_a = false)
      .def_property_readonly("finished", &PythonPacker::Finished)
      .def_property_readonly("result", &PythonPacker::Summary);
  py::class_<PythonUnpacker>(m, "Unpacker")
      .def(py::init([](py::object progress) {
             return std::make_unique<PythonUnpacker>(std::move(progress), false);
           }),
           py::kw_only(), "progress"_a = py::none())
      .def("update", &PythonUnpacker::Update, "data"_a, "end"_a = false)
      .def_property_readonly("finished", &PythonUnpacker::Finished)
      .def_property_readonly("unpacked_size",
                             [](const PythonUnpacker& u) { return u.coder().UnpackedSize(); })
      .def_property_readonly("result", &PythonUnpacker::Summary);
  m.def("test_file", &TestFile, "source"_a, py::kw_only(), "progress"_a = py::none());
}
