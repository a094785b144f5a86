#include "interop/optional_modules.hpp"

#include "binding/interned.hpp"

namespace velmir::py {
namespace {

// sys.modules first: a full import statement costs more than the hand-offs it
// serves. A None entry (an import blocked on purpose) takes the full path, which
// raises ImportError for it.
PyObject* imported(PyObject* name) {
  Ref module = Ref::steal(PyImport_GetModule(name));
  if (module && module.get() != Py_None) return module.release();
  if (PyErr_Occurred()) return nullptr;
  return PyImport_Import(name);
}

constexpr char kNumpy[] = "numpy";
constexpr char kTorch[] = "torch";
constexpr char kNdarray[] = "ndarray";

}  // namespace

Ref import_numpy() { return checked(imported(interned<kNumpy>())); }

Ref import_torch() {
  Ref torch = Ref::steal(imported(interned<kTorch>()));
  if (!torch) {
    PyErr_Clear();
    raise(PyExc_ImportError, "torch is not installed; install it with: pip install torch");
  }
  return torch;
}

PyTypeObject* loaded_ndarray_type() {
  // Guarded by the interpreter lock; an object can only be an array once NumPy is loaded.
  static PyObject* found = nullptr;
  if (found != nullptr) return reinterpret_cast<PyTypeObject*>(found);
  Ref numpy = Ref::steal(PyImport_GetModule(interned<kNumpy>()));
  if (!numpy || numpy.get() == Py_None) {
    PyErr_Clear();
    return nullptr;
  }
  Ref type = Ref::steal(PyObject_GetAttr(numpy.get(), interned<kNdarray>()));
  if (!type || !PyType_Check(type.get())) {
    PyErr_Clear();
    return nullptr;
  }
  found = type.release();
  return reinterpret_cast<PyTypeObject*>(found);
}

}  // namespace velmir::py
