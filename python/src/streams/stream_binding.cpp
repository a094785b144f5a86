/*
 * Turns a Python object or path into an operating-system file for the streams, and turns stream
 * failures into Python exceptions. A missing or unusable descriptor comes back as null, so that
 * the caller can try another kind of source, while a failed duplication or open is raised.
 */
#include "streams/stream_binding.hpp"

#include <cerrno>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "binding/unlocked.hpp"

namespace velmir::py {
namespace {

// Every failure of the call or of the conversion is cleared: the object has no
// usable descriptor.
std::optional<int> descriptor_of(PyObject* object) {
  Ref result = Ref::steal(PyObject_CallMethod(object, "fileno", nullptr));
  if (!result) {
    PyErr_Clear();
    return std::nullopt;
  }
  try {
    // bool is a subclass of int, so True passes and counts as descriptor 1.
    if (!PyLong_Check(result.get())) return std::nullopt;
    // A value outside the 32-bit range throws and is handled below like a missing descriptor.
    return static_cast<int>(py_to_int<std::int32_t>(result.get()));
  } catch (const PythonError&) {
    PyErr_Clear();
    return std::nullopt;
  }
}

using Opener = io::OsResult<std::unique_ptr<io::OsFile>> (*)(const std::string&);

std::unique_ptr<io::OsFile> open_path(PyObject* path, Opener opener, std::string_view verb) {
  // A copy of the text, so the opener reads no Python memory while the lock is released.
  const std::string text(py_to_str(path));
  // The system call would stop at the NUL and open a shorter path.
  io::OsResult<std::unique_ptr<io::OsFile>> file = std::unexpected(io::OsError::from_errno(EINVAL));
  // A path with a NUL keeps the EINVAL set above, so it fails through the same message as a
  // refused open.
  if (text.find('\0') == std::string::npos) file = without_interpreter_lock([&] { return opener(text); });
  if (!file) raise(ExceptionClass::FileError, fmt::format("could not {} {}: {}", verb, text, file.error().display()));
  return std::move(*file);
}

void raise_stream_error_of_other_kind(const io::Error& error) {
  if (const io::OsError* os = error.os_error()) raise(ExceptionClass::FileError, os->display());
  raise(ExceptionClass::StreamError, error.display());
}

}  // namespace

std::unique_ptr<io::OsFile> transport_from_fileno(PyObject* object) {
  const std::optional<int> fd = descriptor_of(object);
  if (!fd || *fd < 0) return nullptr;
  // The object keeps its own descriptor; closing the duplicate leaves that one open.
  io::OsResult<std::unique_ptr<io::OsFile>> copy = io::OsFile::duplicate(*fd);
  if (!copy) {
    raise(ExceptionClass::FileError,
          fmt::format("could not duplicate file descriptor {}: {}", *fd, copy.error().display()));
  }
  return std::move(*copy);
}

std::unique_ptr<io::OsFile> open_path_for_reading(PyObject* path) { return open_path(path, &io::OsFile::open, "open"); }

std::unique_ptr<io::OsFile> create_path_for_writing(PyObject* path) {
  return open_path(path, &io::OsFile::create, "create");
}

void raise_stream_error(const io::Error& error) { raise_io_error(error, &raise_stream_error_of_other_kind); }

void register_streams(PyObject* module) {
  register_stream_reader(module);
  register_stream_writer(module);
}

}  // namespace velmir::py
