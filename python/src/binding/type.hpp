#pragma once
// Classes as heap types made from PyType_Spec, holding one immutable C++ value.
// A value class defines its payload type and slot functions and gets the rest here:
// instance creation and access, and the comparison and hash slots.

#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "binding/entry.hpp"
#include "binding/once.hpp"

namespace velmir::py {

// Flags of a final class whose objects never change: not subclassable, no
// instance dictionary, class attributes fixed.
inline constexpr unsigned long kFinalImmutable = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
// The same, for a class that Python code cannot instantiate.
inline constexpr unsigned long kFinalImmutableNoConstructor = kFinalImmutable | Py_TPFLAGS_DISALLOW_INSTANTIATION;

template <class T>
struct Instance {
  PyObject_HEAD
  T value;
};

// A process-wide class object made from `spec` on first use. Borrowed.
template <class T>
class ValueClass {
 public:
  explicit ValueClass(PyType_Spec& spec) : spec_(spec) {
    static_assert(std::is_trivially_destructible_v<T>, "a payload with a destructor needs a tp_dealloc");
    spec_.basicsize = static_cast<int>(sizeof(Instance<T>));
  }

  PyTypeObject* type() {
    return reinterpret_cast<PyTypeObject*>(cell_.get([this] { return checked(PyType_FromSpec(&spec_)); }));
  }

  PyObject* type_object() { return reinterpret_cast<PyObject*>(type()); }

  bool is_instance(PyObject* object) { return Py_TYPE(object) == type(); }

  // A new object holding `value`.
  Ref create(const T& value) {
    PyTypeObject* cls = type();
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(cls, Py_tp_alloc));
    Ref object = checked(alloc(cls, 0));
    new (&reinterpret_cast<Instance<T>*>(object.get())->value) T(value);
    return object;
  }

  // The value of an object known to be an instance.
  static const T& value(PyObject* object) { return reinterpret_cast<Instance<T>*>(object)->value; }

  // The value of an argument that must be an instance: TypeError naming the class otherwise.
  const T& py_to_value(PyObject* object, std::string_view class_name) {
    if (!is_instance(object)) raise_not_instance(object, class_name);
    return value(object);
  }

 private:
  PyType_Spec& spec_;
  OnceCell cell_;
};

// A hash of -1 is reported as -2: -1 means failure to the interpreter.
inline Py_hash_t hash_result(std::int64_t hash) { return hash == -1 ? -2 : static_cast<Py_hash_t>(hash); }

// Equality for a value class whose equality is `equal`, against other objects
// NotImplemented. Ordering raises NotImplementedError with `ordering_refusal`.
template <class T, ValueClass<T>& cls, bool (*equal)(const T&, const T&), const char* ordering_refusal>
Ref richcompare_refusing_order(PyObject* self, PyObject* other, int op) {
  if (!cls.is_instance(other)) return Ref::borrow(Py_NotImplemented);
  switch (op) {
    case Py_EQ:
      return Ref::borrow(equal(cls.value(self), cls.value(other)) ? Py_True : Py_False);
    case Py_NE:
      return Ref::borrow(equal(cls.value(self), cls.value(other)) ? Py_False : Py_True);
    default:
      raise(PyExc_NotImplementedError, ordering_refusal);
  }
}

template <class T, ValueClass<T>& cls, std::int64_t (*hash)(const T&)>
Py_hash_t hash_of_value(PyObject* self) {
  return hash_result(hash(cls.value(self)));
}

}  // namespace velmir::py

namespace velmir::py {

template <class T, ValueClass<T>& cls, Ref (*get)(const T&)>
Ref read_property(PyObject* self, void*) {
  return get(cls.value(self));
}

// A read-only property whose value `get` derives from the payload.
template <class T, ValueClass<T>& cls, Ref (*get)(const T&)>
constexpr PyGetSetDef property(const char* name, const char* doc) {
  return {name, entry<&read_property<T, cls, get>>, nullptr, doc, nullptr};
}

}  // namespace velmir::py
