// vantrel._vantrel: the library's memory and file calls for Python. The
// package around it (vantrel/) holds the exception classes and Status.
//
// Coding runs without the GIL, so other Python threads go on meanwhile; the
// progress callable and the check for signals (Ctrl-C) take it back.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/vantrel.h>

namespace py = pybind11;

namespace {

// Without a progress callable, signals are still looked at every this many
// blocks (256 KiB of input), so that Ctrl-C stops a long run.
constexpr unsigned SignalCheckBlocks = 64;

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

  vantrel::Options Options() {
    vantrel::Options options;
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      return Call(done, total);
    };
    return options;
  }

  // Raises, with the GIL held again, what the callable or a signal raised.
  void RaiseIfRaised() {
    if (raised_) throw std::move(*raised_);
  }

 private:
  bool Call(std::uint64_t done, std::uint64_t total) {
    const bool quiet = callable_.is_none();
    if (quiet && ++blocks_ % SignalCheckBlocks != 0) return true;
    py::gil_scoped_acquire gil;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (quiet) return true;
      const py::object answer = callable_(done, total);
      return answer.ptr() != Py_False;
    } catch (py::error_already_set& e) {
      raised_ = std::move(e);
      throw PythonRaised{};
    }
  }

  py::object callable_;
  unsigned blocks_ = 0;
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

// Raises the vantrel.Error subclass for a failed result. `paths` pairs each
// name given to the library with the object the caller passed for it.
[[noreturn]] void RaiseFailure(const vantrel::Result& result,
                               std::initializer_list<std::pair<const std::string*, py::object>> paths) {
  py::object path = py::none();
  for (const auto& [name, object] : paths) {
    if (!result.path.empty() && *name == result.path) {
      path = py::module_::import("os").attr("fspath")(object);
      break;
    }
  }
  py::object errnum = py::none();
  py::object reason = py::none();
  if (result.error) {
    const auto& category = result.error.category();
    if (category == std::generic_category() || category == std::system_category()) {
      errnum = py::int_(result.error.value());
    }
    reason = Decoded(result.error.message());
  }
  const py::object error = py::module_::import("vantrel._types")
                               .attr("_error")(static_cast<int>(result.status), path, errnum, reason);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

py::object Outcome(const vantrel::Result& result) {
  return py::module_::import("vantrel._types")
      .attr("Result")(result.bytesRead, result.bytesWritten, result.trailingBytes);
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

py::bytes Pack(const py::object& data) {
  const Buffer buffer(data);
  std::vector<std::uint8_t> packed;
  vantrel::Result failed;
  {
    py::gil_scoped_release released;
    try {
      packed = vantrel::Pack(buffer.Bytes());
    } catch (const std::length_error&) {
      failed.status = vantrel::Status::SourceTooLarge;
    } catch (const std::bad_alloc&) {
      failed.status = vantrel::Status::OutOfMemory;
    }
  }
  if (!failed) RaiseFailure(failed, {});
  return ToBytes(packed);
}

py::bytes Unpack(const py::object& packed) {
  const Buffer buffer(packed);
  std::vector<std::uint8_t> data;
  vantrel::Result result;
  {
    py::gil_scoped_release released;
    result = vantrel::Unpack(buffer.Bytes(), data);
  }
  if (!result) RaiseFailure(result, {});
  return ToBytes(data);
}

// CompressFile and DecompressFile: a source, a destination, the same options.
using FileToFile = vantrel::Result (*)(const std::string&, const std::string&,
                                       const vantrel::Options&);

template <FileToFile call>
py::object FileCall(const py::object& source, const py::object& dest, const py::object& callable,
                    bool copyMetadata) {
  const std::string sourceName = Encoded(source);
  const std::string destName = Encoded(dest);
  Progress progress(callable);
  vantrel::Options options = progress.Options();
  options.copyMetadata = copyMetadata;
  const vantrel::Result result = Run(progress, [&] { return call(sourceName, destName, options); });
  if (!result) RaiseFailure(result, {{&sourceName, source}, {&destName, dest}});
  return Outcome(result);
}

py::object TestFile(const py::object& source, const py::object& callable) {
  const std::string sourceName = Encoded(source);
  Progress progress(callable);
  const vantrel::Options options = progress.Options();
  const vantrel::Result result =
      Run(progress, [&] { return vantrel::TestFile(sourceName, options); });
  if (!result) RaiseFailure(result, {{&sourceName, source}});
  return Outcome(result);
}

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
  m.def("describe", [](int status) { return vantrel::Describe(static_cast<vantrel::Status>(status)); });
  m.def("pack", &Pack, "data"_a);
  m.def("unpack", &Unpack, "packed"_a);
  m.def("unpacked_size", &UnpackedSize, "packed"_a);
  m.def("compress_file", &FileCall<&vantrel::CompressFile>, "source"_a, "dest"_a, py::kw_only(),
        "progress"_a = py::none(), "copy_metadata"_a = false);
  m.def("decompress_file", &FileCall<&vantrel::DecompressFile>, "source"_a, "dest"_a,
        py::kw_only(), "progress"_a = py::none(), "copy_metadata"_a = false);
  m.def("test_file", &TestFile, "source"_a, py::kw_only(), "progress"_a = py::none());
}
