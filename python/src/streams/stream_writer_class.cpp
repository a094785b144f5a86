// velmir.StreamWriter: tensors and composites appended to a tensor stream in
// memory, on a file descriptor or in a file created at a path. Each write runs on
// the calling thread with the interpreter lock released.

#include <optional>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/error.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "binding/type.hpp"
#include "binding/unlocked.hpp"
#include "model/composite/composite_class.hpp"
#include "model/composite/writer_nodes.hpp"
#include "model/tensor/host_memory.hpp"
#include "model/tensor/tensor_class.hpp"
#include "streams/stream_binding.hpp"
#include "velmir/io/bulk_memory.hpp"
#include "velmir/io/stream/shared_buffer.hpp"
#include "velmir/io/stream/stream_writer.hpp"

namespace velmir::py {
namespace {

struct WriterState {
  StreamBinding binding{kStreamWriterName};
  // Absent once finished; dropping it drops the sink without a flush.
  mutable std::optional<io::StreamWriter> writer;
  // Another handle on the sink, when the stream is built in memory.
  std::optional<io::SharedBuffer> memory;
};

extern ValueClass<WriterState> writer_class;

constexpr Param kWriterParams[] = {
    {"destination", Presence::NoneIsAbsent},
    {"cross_machine", Presence::Optional, true},
};
constexpr Signature kWriter{"StreamWriter", kWriterParams};

constexpr Param kItemParams[] = {{"item"}};
constexpr Signature kWrite{"StreamWriter.write", kItemParams};

constexpr Param kCompositeParams[] = {{"composite"}};
constexpr Signature kWriteComposite{"StreamWriter.write_composite", kCompositeParams};

constexpr char kFinished[] = "this stream has been finished; create a new StreamWriter to write more";

std::unique_ptr<io::ByteSink> writer_sink(PyObject* destination) {
  if (auto file = transport_from_fileno(destination)) return file;
  if (PyUnicode_Check(destination)) return create_path_for_writing(destination);
  raise(PyExc_TypeError, "expected a path or an object with fileno(); omit the argument to build the stream in memory");
}

Ref writer_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kWriter, args, kwargs);
  const bool cross_machine = bound.convert_optional(1, py_to_bool_strict).value_or(false);
  WriterState state;
  std::unique_ptr<io::ByteSink> sink;
  if (PyObject* destination = bound.get(0)) {
    sink = writer_sink(destination);
  } else {
    state.memory.emplace();
    sink = std::make_unique<io::SharedBuffer>(*state.memory);
  }
  state.writer.emplace(std::move(sink), cross_machine);
  return writer_class.create(std::move(state));
}

io::StreamWriter& open_writer(const WriterState& state) {
  if (!state.writer) raise(ExceptionClass::StreamError, kFinished);
  return *state.writer;
}

// Runs one writer step with the lock released.
template <class Step>
void run_step(Step&& step) {
  io::Result<void> done = without_interpreter_lock(step);
  if (!done) raise_stream_error(done.error());
}

void write_tensor(const WriterState& state, PyObject* tensor) {
  io::StreamWriter& writer = open_writer(state);
  require_host_memory(tensor_record(tensor), "StreamWriter.write");
  // The record never changes, but the stores are held here so that the views
  // stay valid whatever happens to the tensor meanwhile.
  const TensorRecord& record = tensor_record(tensor);
  const core::TensorDescriptor descriptor = record.descriptor;
  std::vector<StorePtr> stores;
  std::vector<io::ByteView> views;
  stores.reserve(record.buffer_count());
  views.reserve(record.buffer_count());
  for (std::size_t i = 0; i < record.buffer_count(); ++i) {
    stores.push_back(record.store(i));
    views.push_back(stores.back()->bytes());
  }
  run_step([&] { return writer.write_tensor(descriptor, views); });
}

// io/ checks every node of the tree (buffers, sync modes, encoding, the
// composite rules) before the head's first byte, so a refused composite leaves
// nothing in the stream.
void write_composite(const WriterState& state, PyObject* composite) {
  io::StreamWriter& writer = open_writer(state);
  const CompositeRecord& record = composite_record(composite);
  const core::TensorDescriptor head = record.head;
  const std::vector<OwnedNode> nodes = owned_tree(record);
  run_step([&] {
    return with_stream_nodes(nodes, [&](std::span<const io::CompositeNode> members) {
      return writer.write_composite(head, members);
    });
  });
}

Ref writer_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kWrite, args, nargs, kwnames);
  const WriterState& state = writer_class.value(self);
  const auto busy = state.binding.enter();
  PyObject* item = bound.get(0);
  if (is_composite(item)) {
    write_composite(state, item);
  } else if (is_tensor(item)) {
    write_tensor(state, item);
  } else {
    raise(PyExc_TypeError, "expected a velmir.Tensor or a velmir.Composite");
  }
  return Ref::borrow(Py_None);
}

PyObject* py_to_composite(PyObject* object) {
  if (!is_composite(object)) raise_not_instance(object, "Composite");
  return object;
}

Ref writer_write_composite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kWriteComposite, args, nargs, kwnames);
  const WriterState& state = writer_class.value(self);
  const auto busy = state.binding.enter();
  write_composite(state, bound.convert(0, py_to_composite));
  return Ref::borrow(Py_None);
}

void finish_writer(const WriterState& state) {
  const auto busy = state.binding.enter();
  if (!state.writer) return;
  // Finished from here on, whether or not the flush succeeds.
  io::StreamWriter writer = std::move(*state.writer);
  state.writer.reset();
  run_step([&]() -> io::Result<void> {
    io::Result<std::unique_ptr<io::ByteSink>> sink = std::move(writer).finish();
    if (!sink) return std::unexpected(std::move(sink.error()));
    return {};
  });
}

Ref writer_finish(PyObject* self, PyObject*) {
  finish_writer(writer_class.value(self));
  return Ref::borrow(Py_None);
}

// The written bytes in one allocation of their exact size, filled by one copy.
// The new object is visible to no Python code until it is returned, so a large
// copy runs with the interpreter lock released.
Ref copy_written_bytes(const io::SharedBuffer& memory) {
  constexpr std::size_t kUnlockedCopyMinimum = std::size_t{1} << 20;
  for (;;) {
    const std::size_t size = memory.with_bytes([](io::ByteView written) { return written.size(); });
    Ref bytes = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (size == 0) return bytes;
    auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AsString(bytes.get()));
    if (!out) throw PythonError{};
    io::prefer_huge_pages(out, size);
    // Nothing inside throws, so the buffer is never failed from here.
    const auto fill = [&] {
      return memory.with_bytes([&](io::ByteView written) {
        if (written.size() != size) return false;
        io::copy_bytes(out, written.data(), size);
        return true;
      });
    };
    // Only writes on the creating thread change the size, so a second round is
    // needed only if the buffer failed meanwhile.
    if (size >= kUnlockedCopyMinimum ? without_interpreter_lock(fill) : fill()) return bytes;
  }
}

Ref writer_getvalue(PyObject* self, PyObject*) {
  const WriterState& state = writer_class.value(self);
  state.binding.check_thread();
  if (!state.memory) {
    raise(ExceptionClass::StreamError, "this writer has a destination; its bytes were written there, not buffered in memory");
  }
  return copy_written_bytes(*state.memory);
}

Ref writer_enter(PyObject* self, PyObject*) {
  writer_class.value(self).binding.check_thread();
  return Ref::borrow(self);
}

Ref writer_exit(PyObject* self, PyObject*) {
  finish_writer(writer_class.value(self));
  return Ref::borrow(Py_False);
}

PyMethodDef writer_methods[] = {
    {"write", fastcall<&writer_write>(), kFastcall,
     "write($self, item)\n--\n\n"
     "Appends a Tensor (its descriptor, then its buffers' bytes, uncopied) or a\n"
     "Composite (as write_composite does). A failure may leave part of the item in the\n"
     "stream."},
    {"write_composite", fastcall<&writer_write_composite>(), kFastcall,
     "write_composite($self, composite)\n--\n\n"
     "Appends a Composite: its head, then its members depth-first. The whole tree is\n"
     "checked first, so a refused composite leaves nothing in the stream."},
    {"finish", reinterpret_cast<PyCFunction>(entry<&writer_finish>), METH_NOARGS,
     "finish($self)\n--\n\n"
     "Flushes and closes the destination; nothing is written. Later writes raise\n"
     "StreamError; calling it again does nothing."},
    {"getvalue", reinterpret_cast<PyCFunction>(entry<&writer_getvalue>), METH_NOARGS,
     "getvalue($self)\n--\n\n"
     "A copy of every byte written so far to a writer built in memory; repeatable, also\n"
     "after finish(). A writer with a destination raises StreamError."},
    {"__enter__", reinterpret_cast<PyCFunction>(entry<&writer_enter>), METH_NOARGS,
     "__enter__($self)\n--\n\nReturns the writer itself."},
    {"__exit__", reinterpret_cast<PyCFunction>(entry<&writer_exit>), METH_VARARGS,
     "__exit__($self, *_args)\n--\n\n"
     "Finishes the stream, also when the block raised; returns False, so that exception\n"
     "propagates."},
    {},
};

PyType_Slot writer_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "StreamWriter(destination=None, *, cross_machine=False)\n--\n\n"
                    "Appends tensors and composites to a tensor stream, one item per call. The\n"
                    "destination is one of:\n"
                    "\n"
                    "  omitted or None                   memory; getvalue() returns the bytes\n"
                    "  an object with fileno()           written through a duplicate of its\n"
                    "                                    descriptor, sharing its position\n"
                    "  a str                             a file created (or truncated) at that path\n"
                    "\n"
                    "cross_machine=True refuses buffers that are not producer-synced. The writer is\n"
                    "bound to the thread that made it. Used as a context manager it finishes the\n"
                    "stream when the block is left, also by an exception; dropping an unfinished\n"
                    "writer does not flush. The stream ends where its bytes end.\n"
                    "\n"
                    "    with velmir.StreamWriter(\"tensors.vlms\") as writer:\n"
                    "        writer.write(tensor)\n")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&writer_new>)},
    {Py_tp_methods, writer_methods},
    {},
};

PyType_Spec writer_spec{"velmir.StreamWriter", 0, 0, kFinalImmutable, writer_slots};

ValueClass<WriterState> writer_class(writer_spec);

}  // namespace

void register_stream_writer(PyObject* module) { add_public(module, "StreamWriter", writer_class.type_object()); }

}  // namespace velmir::py
