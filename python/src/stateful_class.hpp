#pragma once
// Classes whose objects hold a C++ payload that changes after construction and may
// own references; the payload is destroyed with the object. Payloads here never
// reach other Python objects that could refer back, so no cycle collection.

#include <new>
#include <utility>

#include "binding/type.hpp"

namespace velmir::py {

template <class T>
class StatefulClass {
 public:
  explicit StatefulClass(PyType_Spec& spec) : spec_(spec) { spec_.basicsize = static_cast<int>(sizeof(Instance<T>)); }

  PyTypeObject* type() {
    return reinterpret_cast<PyTypeObject*>(cell_.get([this] { return checked(PyType_FromSpec(&spec_)); }));
  }
  PyObject* type_object() { return reinterpret_cast<PyObject*>(type()); }

  // A new object of `cls` (this class) holding `value`.
  static Ref create(PyTypeObject* cls, T value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(cls, Py_tp_alloc));
    Ref object = checked(alloc(cls, 0));
    new (&reinterpret_cast<Instance<T>*>(object.get())->value) T(std::move(value));
    return object;
  }
  Ref create(T value) { return create(type(), std::move(value)); }

  static T& value(PyObject* object) { return reinterpret_cast<Instance<T>*>(object)->value; }

  // The class's Py_tp_dealloc.
  static void dealloc(PyObject* object) noexcept {
    PyTypeObject* cls = Py_TYPE(object);
    value(object).~T();
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(cls, Py_tp_free));
    free(object);
    Py_DECREF(cls);
  }

 private:
  PyType_Spec& spec_;
  OnceCell cell_;
};

}  // namespace velmir::py
