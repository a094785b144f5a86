#pragma once
// Classes as heap types made from PyType_Spec, holding one C++ value each.
// A class defines its payload type and slot functions and gets the rest here:
// instance creation and access, the dealloc adapter, cyclic-GC support for
// payloads that hold Python references, class hierarchies, and the comparison,
// hash and property helpers.
//
// A payload that can hold references on the way to a cycle declares
//   int traverse(visitproc visit, void* arg) const;  // visits what it owns
//   void clear();                                    // drops what may form a cycle
// and its class gets Py_TPFLAGS_HAVE_GC with traverse and clear slots.

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "binding/once.hpp"

namespace velmir::py {

// Flags of a final class whose objects never change: not subclassable, no
// instance dictionary, class attributes fixed.
inline constexpr unsigned long kFinalImmutable = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
// The same, for a class that Python code cannot instantiate.
inline constexpr unsigned long kFinalImmutableNoConstructor = kFinalImmutable | Py_TPFLAGS_DISALLOW_INSTANTIATION;
// A base class without a constructor that our final subclasses (and Python code)
// may derive from; objects are made only by the final subclasses.
inline constexpr unsigned long kSubclassableBase =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;

template <class T>
concept HoldsPythonReferences = requires(const T& held, T& cleared, visitproc visit, void* arg) {
  { held.traverse(visit, arg) } -> std::same_as<int>;
  cleared.clear();
};

template <class T>
struct Instance {
  PyObject_HEAD
  // Set once `value` is constructed: an object allocated by other means (a Python
  // subclass's own __new__) or whose construction threw never reaches `value`.
  bool constructed;
  T value;
};

namespace detail {

template <class T>
Instance<T>* instance(PyObject* object) {
  return reinterpret_cast<Instance<T>*>(object);
}

template <class T>
void dealloc(PyObject* self) noexcept {
  CallScope scope;
  PyTypeObject* type = Py_TYPE(self);
  if constexpr (HoldsPythonReferences<T>) PyObject_GC_UnTrack(self);
  Instance<T>* object = instance<T>(self);
  if (object->constructed) {
    object->constructed = false;
    object->value.~T();
  }
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
  if (deferred_releases_pending()) drain_deferred_releases();
}

template <class T>
int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  const Instance<T>* object = instance<T>(self);
  return object->constructed ? object->value.traverse(visit, arg) : 0;
}

template <class T>
int clear(PyObject* self) {
  Instance<T>* object = instance<T>(self);
  if (object->constructed) object->value.clear();
  return 0;
}

}  // namespace detail

// A process-wide class object made from `spec` on first use. Borrowed. The type spec's
// slots are the class's own; dealloc (and traverse and clear for GC payloads) are
// added here and must not appear in them.
template <class T>
class ValueClass {
 public:
  static_assert(alignof(Instance<T>) <= alignof(std::max_align_t), "the interpreter's allocator aligns to max_align_t");

  // A root class.
  explicit ValueClass(PyType_Spec& spec) : spec_(spec), base_(nullptr) {}
  // A subclass of `base` holding the same payload (`spec.flags` decides whether it is final).
  ValueClass(PyType_Spec& spec, ValueClass& base) : spec_(spec), base_(&base) {}

  PyTypeObject* type() {
    return reinterpret_cast<PyTypeObject*>(cell_.get([this] { return make_type(); }));
  }

  PyObject* type_object() { return reinterpret_cast<PyObject*>(type()); }

  // An instance of this class or of a subclass, holding a value.
  bool is_instance(PyObject* object) {
    return PyObject_TypeCheck(object, type()) && detail::instance<T>(object)->constructed;
  }

  // A new object holding `value` (copied or moved in). The value is in place before
  // the object is handed out; if constructing it throws, the bare object is freed.
  template <class V>
  Ref create(V&& value) {
    PyTypeObject* cls = type();
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(cls, Py_tp_alloc));
    Ref object = checked(alloc(cls, 0));
    Instance<T>* made = detail::instance<T>(object.get());
    new (&made->value) T(std::forward<V>(value));
    made->constructed = true;
    return object;
  }

  // The value of an object known to be an instance.
  static const T& value(PyObject* object) { return detail::instance<T>(object)->value; }

  // The value of an argument that must be an instance: TypeError naming the class otherwise.
  const T& py_to_value(PyObject* object, std::string_view class_name) {
    if (!is_instance(object)) raise_not_instance(object, class_name);
    return value(object);
  }

 private:
  Ref make_type() {
    std::vector<PyType_Slot> slots;
    for (PyType_Slot* slot = spec_.slots; slot->slot != 0; ++slot) slots.push_back(*slot);
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&detail::dealloc<T>)});
    unsigned int flags = spec_.flags;
    if constexpr (HoldsPythonReferences<T>) {
      flags |= Py_TPFLAGS_HAVE_GC;
      slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&detail::traverse<T>)});
      slots.push_back({Py_tp_clear, reinterpret_cast<void*>(entry<&detail::clear<T>>)});
    }
    slots.push_back({0, nullptr});
    PyType_Spec spec{spec_.name, static_cast<int>(sizeof(Instance<T>)), 0, flags, slots.data()};
    if (base_ == nullptr) return checked(PyType_FromSpec(&spec));
    return checked(PyType_FromSpecWithBases(&spec, base_->type_object()));
  }

  PyType_Spec& spec_;
  ValueClass* base_;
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

// Equality for a value class whose objects equal only equal objects of their own
// class: == is False for any other object, != negates the interpreter's ==, and
// ordering is left to the interpreter (NotImplemented).
template <class T, ValueClass<T>& cls>
Ref richcompare_equal_only(PyObject* self, PyObject* other, int op) {
  switch (op) {
    case Py_EQ:
      return Ref::borrow(cls.is_instance(other) && cls.value(self) == cls.value(other) ? Py_True : Py_False);
    case Py_NE: {
      Ref equal = checked(PyObject_RichCompare(self, other, Py_EQ));
      const int truth = PyObject_IsTrue(equal.get());
      checked(truth);
      return Ref::borrow(truth == 0 ? Py_True : Py_False);
    }
    default:
      return Ref::borrow(Py_NotImplemented);
  }
}

template <class T, ValueClass<T>& cls, std::int64_t (*hash)(const T&)>
Py_hash_t hash_of_value(PyObject* self) {
  return hash_result(hash(cls.value(self)));
}

template <class T, ValueClass<T>& cls, Ref (*get)(const T&)>
Ref read_property(PyObject* self, void*) {
  return get(cls.value(self));
}

// A read-only property whose value `get` derives from the payload.
template <class T, ValueClass<T>& cls, Ref (*get)(const T&)>
constexpr PyGetSetDef property(const char* name, const char* doc) {
  return {name, entry<&read_property<T, cls, get>>, nullptr, doc, nullptr};
}

template <Ref (*get)(PyObject* self)>
Ref read_object_property(PyObject* self, void*) {
  return get(self);
}

// A read-only property that needs the object itself (a stored reference, the class).
template <Ref (*get)(PyObject* self)>
constexpr PyGetSetDef object_property(const char* name, const char* doc) {
  return {name, entry<&read_object_property<get>>, nullptr, doc, nullptr};
}

}  // namespace velmir::py
