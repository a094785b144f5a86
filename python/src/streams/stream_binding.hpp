#pragma once
// What both stream classes share: the binding of an object to the thread that
// made it, the transports made from a descriptor or a path, the mapping of
// stream failures to exceptions, and their registration.

#include <memory>
#include <string_view>
#include <utility>

#include "binding/thread_bound.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/os_file.hpp"

namespace velmir::py {

inline constexpr std::string_view kStreamReaderName = "velmir::stream::StreamReader";
inline constexpr std::string_view kStreamWriterName = "velmir::stream::StreamWriter";

// The creating thread and the busy mark of one stream object. The transport it
// guards is bound to no thread: an object dropped on another thread is reported,
// but its transport is still released.
class StreamBinding {
 public:
  explicit StreamBinding(std::string_view class_name) : class_name_(class_name) {}
  // Moved into its object once, on the creating thread; only the object's own
  // binding reports a foreign drop.
  StreamBinding(StreamBinding&& other) noexcept
      : class_name_(std::exchange(other.class_name_, {})), creator_(other.creator_) {}
  StreamBinding& operator=(StreamBinding&&) = delete;
  ~StreamBinding() {
    if (!class_name_.empty() && !creator_.is_current()) CreatorThread::report_foreign_drop(class_name_);
  }

  // The thread check alone, for methods that do not touch the transport.
  void check_thread() const { creator_.check(class_name_); }
  // The thread check, then the object is busy until the guard is dropped, so no
  // other call reaches the transport while the interpreter lock is released.
  BorrowFlag::Guard enter() const {
    check_thread();
    return busy_.borrow_exclusive();
  }

 private:
  std::string_view class_name_;
  CreatorThread creator_;
  mutable BorrowFlag busy_;
};

// A duplicate (close-on-exec, numbered 3 or higher) of the descriptor that
// `object.fileno()` gives, or null when it gives none: the call raises, returns
// something other than an int in the signed 32-bit range, or a negative number.
// FileError "could not duplicate file descriptor {}: {}" when duplication fails.
std::unique_ptr<io::OsFile> transport_from_fileno(PyObject* object);

// The file at `path` (a str) opened for reading, or created (truncated) for
// writing, with the interpreter lock released: opening a FIFO may block. FileError
// "could not open {}: {}" or "could not create {}: {}" on failure; a path holding
// a NUL character is refused so before anything is opened.
std::unique_ptr<io::OsFile> open_path_for_reading(PyObject* path);
std::unique_ptr<io::OsFile> create_path_for_writing(PyObject* path);

// A stream step's failure: FileError with the operating-system text alone for Io,
// InvalidDescriptorError with the core text for Format, StreamError with the
// display text for every other kind.
[[noreturn]] void raise_stream_error(const io::Error& error);

// Registration: the classes StreamReader, then StreamWriter.
void register_streams(PyObject* module);
void register_stream_reader(PyObject* module);
void register_stream_writer(PyObject* module);

}  // namespace velmir::py
