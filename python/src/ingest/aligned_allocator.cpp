/*
 * Swaps NumPy's data-memory handler for the aligned one when a `with` block is entered and puts
 * the replaced handler back when it is left. Both directions go through set_handler, which finds
 * NumPy's setter in the C-API function table. The replaced handler is kept in the context object
 * between the two calls, so one object can serve only one open block at a time, and nested blocks
 * must be left in reverse order to restore the right handler.
 */
#include "ingest/aligned_allocator.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "binding/type.hpp"

namespace velmir::py {
namespace {

// The position of PyDataMem_SetHandler in NumPy's C-API function table.
constexpr std::size_t kSetHandlerEntry = 304;

struct NumpyRelease {
  std::string text;
  std::uint8_t major;
  std::uint8_t minor;
};

// The text serves the error message only; the numbers come from NumPy's own parser, so suffixes
// such as "rc1" need no handling here.
NumpyRelease numpy_release() {
  Ref numpy = checked(PyImport_ImportModule("numpy"));
  Ref version = checked(PyObject_GetAttrString(numpy.get(), "__version__"));
  std::string text(py_to_str(version.get()));
  Ref lib = checked(PyImport_ImportModule("numpy.lib"));
  Ref parsed = checked(PyObject_CallMethod(lib.get(), "NumpyVersion", "O", version.get()));
  const auto major = py_to_int<std::uint8_t>(checked(PyObject_GetAttrString(parsed.get(), "major")).get());
  const auto minor = py_to_int<std::uint8_t>(checked(PyObject_GetAttrString(parsed.get(), "minor")).get());
  return {std::move(text), major, minor};
}

// Installs `handler` through NumPy and returns the handler that was current before.
// NumPy is imported and its version checked on every call.
Ref set_handler(PyObject* handler) {
  const NumpyRelease numpy = numpy_release();
  // Must stay ahead of the table read, since an older NumPy has no such entry at that index. 1.21
  // is refused; 1.22 and 2.0 pass.
  if (numpy.major == 0 || (numpy.major == 1 && numpy.minor < 22)) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("velmir.aligned_allocator needs NumPy >= 1.22 for the pluggable data-memory allocator "
                      "(NEP 49); this is NumPy {}",
                      numpy.text));
  }
  // NumPy 2 renamed the package `numpy.core` to `numpy._core`.
  Ref multiarray =
      checked(PyImport_ImportModule(numpy.major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray"));
  Ref api = checked(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
  // A null name matches only a capsule that was made without one, as NumPy's `_ARRAY_API` is.
  auto* table = static_cast<void**>(PyCapsule_GetPointer(api.get(), nullptr));
  if (table == nullptr) throw PythonError{};
  using SetHandler = PyObject* (*)(PyObject*);
  const auto set = reinterpret_cast<SetHandler>(table[kSetHandlerEntry]);
  if (set == nullptr) {
    raise(ExceptionClass::UnsupportedError,
          "this NumPy build exposes no PyDataMem_SetHandler; the pluggable allocator (NEP 49) is unavailable");
  }
  // NumPy returns a new reference to the old handler, which the Ref takes over, or null with an
  // exception set.
  return checked(set(handler));
}

// Active while it holds the handler that its entry replaced. The capsules it holds
// refer to nothing, so no cycle can pass through it.
struct AllocatorState {
  // Empty means inactive: enter refuses to run while it is filled, and exit empties it.
  mutable Ref previous;
};

// Declared ahead of its definition because the functions below use it, while the definition needs
// the spec, whose slots refer to those functions.
extern ValueClass<AllocatorState> ctx_class;

constexpr Param kExitParams[] = {{"_exc_type"}, {"_exc_val"}, {"_exc_tb"}};
constexpr Signature kExit{"AlignedAllocatorCtx.__exit__", kExitParams};

Ref ctx_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  detail::bind_tuple({"AlignedAllocatorCtx", {}}, {}, args, kwargs);
  return ctx_class.create(AllocatorState{});
}

// Leaves NumPy alone: the new object is inactive until its `__enter__` runs.
Ref aligned_allocator(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  detail::bind_fast({"aligned_allocator", {}}, {}, args, nargs, kwnames);
  return ctx_class.create(AllocatorState{});
}

Ref enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  detail::bind_fast({"AlignedAllocatorCtx.__enter__", {}}, {}, args, nargs, kwnames);
  // Checked before anything is installed; a second entry would overwrite the saved handler, and
  // the one from before the first block would be lost.
  if (ctx_class.value(self).previous) {
    raise(PyExc_RuntimeError,
          "this velmir.aligned_allocator() is already active; call it again to nest, rather than re-entering the "
          "same object");
  }
  // NumPy keeps its own reference to the capsule for as long as it is installed.
  Ref capsule = checked(PyCapsule_New(&aligned_data_handler, kHandlerCapsuleName, nullptr));
  // Stored only once the install has succeeded, so if set_handler throws, the object stays
  // inactive and a later exit restores nothing.
  Ref previous = set_handler(capsule.get());
  ctx_class.value(self).previous = std::move(previous);
  return Ref::borrow(Py_None);
}

Ref exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Arguments::bind(kExit, args, nargs, kwnames);
  // Inactive from here on, whether or not the restore succeeds.
  Ref previous = std::exchange(ctx_class.value(self).previous, Ref());
  // Does nothing without a matching enter. The handler returned here is the one being replaced,
  // and its reference is dropped at once.
  if (previous) set_handler(previous.get());
  // False lets an exception raised inside the block carry on.
  return Ref::borrow(Py_False);
}

// CPython keeps pointers into this table, so it needs static storage; the empty last entry ends
// it.
PyMethodDef ctx_methods[] = {
    {"__enter__", fastcall<&enter>(), kFastcall,
     "__enter__()\n--\n\nInstalls the aligned handler for this thread and context; returns None."},
    {"__exit__", fastcall<&exit>(), kFastcall,
     "__exit__(_exc_type, _exc_val, _exc_tb)\n--\n\nRestores the handler found at entry; returns False."},
    {},
};

PyType_Slot ctx_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "AlignedAllocatorCtx()\n--\n\n"
                    "Inside `with velmir.aligned_allocator():` NumPy allocates array data on 64-byte\n"
                    "boundaries, so that velmir.from_numpy(arr, copy=False) can share it. Arrays keep\n"
                    "the allocator that made them and may outlive the block. Nest with a new object.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&ctx_new>)},
    {Py_tp_methods, ctx_methods},
    {},
};

PyType_Spec ctx_spec{"velmir.AlignedAllocatorCtx", 0, 0, kFinalImmutable, ctx_slots};

ValueClass<AllocatorState> ctx_class(ctx_spec);

PyMethodDef aligned_allocator_def{
    "aligned_allocator", fastcall<&aligned_allocator>(), kFastcall,
    "aligned_allocator()\n--\n\nA new context manager: NumPy arrays allocated inside its `with` block\n"
    "start on 64-byte boundaries."};

}  // namespace

void register_aligned_allocator(PyObject* module) {
  add_function(module, aligned_allocator_def);
  add_public(module, "AlignedAllocatorCtx", ctx_class.type_object());
}

}  // namespace velmir::py
