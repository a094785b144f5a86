#pragma once
// The one boundary between the interpreter and our C++ code. Every function the
// interpreter calls is `entry<impl>`: no C++ exception ever crosses into it.
//
// An impl returns what the slot returns (Ref for an object, int, Py_hash_t,
// Py_ssize_t, void) and reports failure by throwing: PythonError when a Python
// exception is set, std::bad_alloc for exhausted memory (MemoryError), any other
// exception for an internal failure. Each call counts as being inside the module
// (call_depth.hpp) and first drops the references queued by other threads.

#include <exception>
#include <new>
#include <type_traits>

#include "binding/call_depth.hpp"
#include "binding/deferred_release.hpp"
#include "binding/error.hpp"

namespace velmir::py {

template <class T>
struct SlotResult;

template <>
struct SlotResult<Ref> {
  using type = PyObject*;
  static PyObject* pass(Ref&& value) { return value.release(); }
  static PyObject* failed() { return nullptr; }
};

template <>
struct SlotResult<int> {
  using type = int;
  static int pass(int value) { return value; }
  static int failed() { return -1; }
};

template <>
struct SlotResult<Py_hash_t> {  // also Py_ssize_t
  using type = Py_hash_t;
  static Py_hash_t pass(Py_hash_t value) { return value; }
  static Py_hash_t failed() { return -1; }
};

// Py_ssize_t results (sq_length, mp_length) share this one: Py_ssize_t is Py_hash_t.
static_assert(std::is_same_v<Py_ssize_t, Py_hash_t>);

// Slots without a result (releasebuffer and the like) cannot report a failure; it
// goes to the interpreter's unraisable hook.
template <>
struct SlotResult<void> {
  using type = void;
  static void failed() { PyErr_WriteUnraisable(nullptr); }
};

template <class Impl, Impl impl>
struct Entry;

template <class R, class... A, R (*impl)(A...)>
struct Entry<R (*)(A...), impl> {
  using Result = SlotResult<R>;
  static typename Result::type call(A... args) noexcept {
    CallScope scope;
    if (deferred_releases_pending()) drain_deferred_releases();
    try {
      if constexpr (std::is_void_v<R>) {
        impl(args...);
        return;
      } else {
        return Result::pass(impl(args...));
      }
    } catch (...) {
      set_exception_of_failure();
    }
    return Result::failed();
  }
};

template <auto impl>
inline constexpr auto entry = &Entry<decltype(impl), impl>::call;

// Fast-call methods and functions, stored in PyMethodDef as PyCFunction.
template <auto impl>
PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<impl>));
}

inline constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

}  // namespace velmir::py
