// velmir.StreamReader: the items of a tensor stream, one per __next__, from
// memory, a file descriptor or a path. Each read runs on the calling thread with
// the interpreter lock released.

#include <optional>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/held_buffer.hpp"
#include "binding/module.hpp"
#include "binding/type.hpp"
#include "binding/unlocked.hpp"
#include "streams/stream_binding.hpp"
#include "streams/stream_item_to_py.hpp"
#include "velmir/io/memory_transport.hpp"
#include "velmir/io/stream/stream_reader.hpp"

namespace velmir::py {
namespace {

// Members are destroyed in reverse order, so the io reader and its transport go before the binding
// makes its thread check. The reader is mutable because the methods work through a const state.
struct ReaderState {
  StreamBinding binding{kStreamReaderName};
  // Absent once closed; dropping it closes the transport.
  mutable std::optional<io::StreamReader> reader;
};

// Declared ahead because the methods use the class object, while its definition needs the spec,
// whose slots point back to those methods.
extern ValueClass<ReaderState> reader_class;

// limits_of and reader_new pick arguments by their position in this table, so source must stay 0
// and the limits 1 to 4 in this order. The final true makes a parameter keyword-only.
constexpr Param kReaderParams[] = {
    {"source"},
    {"max_descriptor_bytes", Presence::NoneIsAbsent, true},
    {"max_buffer_bytes", Presence::NoneIsAbsent, true},
    {"max_composite_depth", Presence::NoneIsAbsent, true},
    {"cross_machine", Presence::Optional, true},
};
constexpr Signature kReader{"StreamReader", kReaderParams};

// Starts from the defaults of StreamReaderLimits and replaces just the limits the caller gave;
// None for one of the three numeric limits counts as not given.
io::StreamReaderLimits limits_of(const BoundArguments<5>& bound) {
  io::StreamReaderLimits limits;
  if (auto value = bound.convert_optional(1, py_to_int<std::uint64_t>)) limits.max_descriptor_bytes = *value;
  if (auto value = bound.convert_optional(2, py_to_int<std::uint64_t>)) limits.max_buffer_bytes = *value;
  if (auto value = bound.convert_optional(3, py_to_int<std::size_t>)) limits.max_composite_depth = *value;
  if (auto value = bound.convert_optional(4, py_to_bool_strict)) limits.cross_machine = *value;
  return limits;
}

// The bytes of a bytes-like source or of a sequence of ints in 0..255; nothing
// for any other object (a str included), whose failures are cleared so that the
// next source kind is tried.
std::optional<std::vector<std::uint8_t>> memory_bytes(PyObject* source) {
  if (PyBytes_Check(source) || PyByteArray_Check(source)) {
    const HeldBuffer held = HeldBuffer::acquire(source);
    return std::vector<std::uint8_t>(held.bytes().begin(), held.bytes().end());
  }
  // A str is a sequence too, so it is turned away here to be tried as a path later. A memoryview
  // is not caught by the branch above and is read item by item.
  if (PyUnicode_Check(source) || !PySequence_Check(source)) return std::nullopt;
  const Py_ssize_t count = PySequence_Size(source);
  if (count < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  // An empty sequence returns this empty but present, so it counts as a source of zero bytes.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(source, i));
    if (item && PyLong_Check(item.get())) {
      // An int too large for long gives -1 with an error set; the range test rejects it and the
      // PyErr_Clear below removes the error.
      const long value = PyLong_AsLong(item.get());
      if (value >= 0 && value <= 255) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        continue;
      }
    }
    // One bad item rejects the whole source: [1, 256] takes 1, fails on 256, and ends in
    // reader_source's TypeError, since a list has no fileno().
    PyErr_Clear();
    return std::nullopt;
  }
  return bytes;
}

// Kinds are tried in order. A str has no fileno(), so it falls through to the path branch;
// io.BytesIO is no sequence and its fileno() raises, so it reaches the TypeError. A failed
// duplication raises at once and is not tried as another kind.
std::unique_ptr<io::ByteSource> reader_source(PyObject* source) {
  if (auto bytes = memory_bytes(source)) return std::make_unique<io::MemorySource>(std::move(*bytes));
  if (auto file = transport_from_fileno(source)) return file;
  if (PyUnicode_Check(source)) return open_path_for_reading(source);
  raise(PyExc_TypeError,
        "expected a path, bytes, or an object with fileno(); an object without a file descriptor (io.BytesIO) "
        "must be passed as .getvalue()");
}

Ref reader_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kReader, args, kwargs);
  // Converted before the source is touched, so a bad limit opens no file and duplicates no
  // descriptor.
  const io::StreamReaderLimits limits = limits_of(bound);
  std::unique_ptr<io::ByteSource> source = reader_source(bound.get(0));
  Ref reader = reader_class.create(ReaderState{});
  reader_class.value(reader.get()).reader.emplace(std::move(source), limits);
  return reader;
}

Ref reader_next(PyObject* self) {
  const ReaderState& state = reader_class.value(self);
  const auto busy = state.binding.enter();
  // An empty Ref with no Python error set means StopIteration to the interpreter.
  if (!state.reader) return {};
  io::Result<std::optional<io::StreamItem>> item =
      without_interpreter_lock([&] { return state.reader->next_item(); });
  if (!item) raise_stream_error(item.error());
  // End of data for now: the io reader is kept, so a later call reads again.
  if (!*item) return {};
  // Runs with the interpreter lock held again, since it creates Python objects. The item has
  // already left the io reader, so if the conversion raises, that item is lost to the caller.
  return stream_item_to_py(std::move(**item));
}

// Serves both __iter__ and __enter__. Only the thread is checked, so it also succeeds on a closed
// reader.
Ref reader_self(PyObject* self) {
  reader_class.value(self).binding.check_thread();
  return Ref::borrow(self);
}

void close_reader(const ReaderState& state) {
  // The same guard as in reader_next, so closing cannot destroy the io reader while a read is
  // using it. Resetting an empty optional does nothing, which makes a second close harmless.
  const auto busy = state.binding.enter();
  state.reader.reset();
}

Ref reader_close(PyObject* self, PyObject*) {
  close_reader(reader_class.value(self));
  return Ref::borrow(Py_None);
}

Ref reader_enter(PyObject* self, PyObject*) { return reader_self(self); }

Ref reader_exit(PyObject* self, PyObject*) {
  close_reader(reader_class.value(self));
  return Ref::borrow(Py_False);
}

// CPython takes the part of each doc before the -- line as the method's signature, and the empty
// entry ends the table.
PyMethodDef reader_methods[] = {
    {"close", reinterpret_cast<PyCFunction>(entry<&reader_close>), METH_NOARGS,
     "close($self)\n--\n\n"
     "Closes the transport (the file opened or the descriptor duplicated); iteration\n"
     "stops from then on. Calling it again does nothing."},
    {"__enter__", reinterpret_cast<PyCFunction>(entry<&reader_enter>), METH_NOARGS,
     "__enter__($self)\n--\n\nReturns the reader itself."},
    {"__exit__", reinterpret_cast<PyCFunction>(entry<&reader_exit>), METH_VARARGS,
     "__exit__($self, *_args)\n--\n\nCloses the reader; returns False, so an exception raised in the block\n"
     "propagates."},
    {},
};

PyType_Slot reader_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "StreamReader(source, *, max_descriptor_bytes=None, max_buffer_bytes=None, "
                    "max_composite_depth=None, cross_machine=False)\n--\n\n"
                    "Iterates over the tensors and composites of a tensor stream, one item per step;\n"
                    "nothing buffers the whole stream. The source is one of:\n"
                    "\n"
                    "  bytes, bytearray or a sequence of ints 0..255  read from a copy in memory\n"
                    "  an object with fileno() (a file, a socket)      read through a duplicate of\n"
                    "                                                  its descriptor, sharing its\n"
                    "                                                  position\n"
                    "  a str                                           the file at that path\n"
                    "\n"
                    "Limits: max_descriptor_bytes (default 16777216), max_buffer_bytes (default no\n"
                    "limit), max_composite_depth (default 64; a composite head at that depth or\n"
                    "deeper, the top level being 0, raises StreamError; a Composite holds at most\n"
                    "64 levels, so under a larger limit a deeper composite is read and then\n"
                    "raises InvalidDescriptorError); cross_machine=True refuses buffers\n"
                    "that are not producer-synced. The reader is bound to the thread that made it.\n"
                    "At the end of the data iteration stops, but a later step reads again, so a pipe\n"
                    "that delivers more bytes yields further items. A failed step raises and leaves\n"
                    "the reader where the failure stopped.\n"
                    "\n"
                    "    with velmir.StreamReader(\"tensors.vlms\") as reader:\n"
                    "        for item in reader:\n"
                    "            print(item.shape)\n")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&reader_new>)},
    {Py_tp_iter, reinterpret_cast<void*>(entry<&reader_self>)},
    {Py_tp_iternext, reinterpret_cast<void*>(entry<&reader_next>)},
    {Py_tp_methods, reader_methods},
    {},
};

PyType_Spec reader_spec{"velmir.StreamReader", 0, 0, kFinalImmutable, reader_slots};

ValueClass<ReaderState> reader_class(reader_spec);

}  // namespace

void register_stream_reader(PyObject* module) { add_public(module, "StreamReader", reader_class.type_object()); }

}  // namespace velmir::py
