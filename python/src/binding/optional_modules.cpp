#include "binding/optional_modules.hpp"

#include <utility>

#include "binding/interned.hpp"

namespace velmir::py {
namespace {

// sys.modules first: a full import statement costs more than the hand-offs it
// serves. A None entry (an import blocked on purpose) takes the full path, which
// raises ImportError for it. A module once returned is remembered in `known`, and
// while sys.modules still holds that object one dict lookup finds it again:
// PyImport_GetModule also asks the module's __spec__ whether it is still initialising,
// which costs several attribute lookups per call and cannot change for a module
// already handed out. Guarded by the interpreter lock.
PyObject* imported(PyObject* name, PyObject*& known) {
  PyObject* modules = PyImport_GetModuleDict();
  if (known != nullptr && PyDict_CheckExact(modules)) {
    PyObject* current = PyDict_GetItemWithError(modules, name);
    if (current == known) return Py_NewRef(known);
    if (current == nullptr && PyErr_Occurred()) return nullptr;
  }
  Ref module = Ref::steal(PyImport_GetModule(name));
  if (!module || module.get() == Py_None) {
    if (PyErr_Occurred()) return nullptr;
    module = Ref::steal(PyImport_Import(name));
    if (!module) return nullptr;
  }
  Py_XDECREF(std::exchange(known, Py_NewRef(module.get())));
  return module.release();
}

constexpr char kNumpy[] = "numpy";
constexpr char kTorch[] = "torch";
constexpr char kNdarray[] = "ndarray";

PyObject* numpy_module = nullptr;
PyObject* torch_module = nullptr;

}  // namespace

Ref import_numpy() { return checked(imported(interned<kNumpy>(), numpy_module)); }

Ref import_scipy_sparse() {
  PyObject* module = PyImport_ImportModule("scipy.sparse");
  if (module == nullptr) {
    PyErr_Clear();
    raise(PyExc_ImportError, "scipy is not installed; install with: pip install scipy");
  }
  return Ref::steal(module);
}

Ref import_torch() {
  Ref torch = Ref::steal(imported(interned<kTorch>(), torch_module));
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
