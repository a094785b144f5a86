#pragma once
// The one boundary between the interpreter and our C++ code. Every function the
// interpreter calls is `entry<impl>`: no C++ exception ever crosses into it.
//
// An impl returns what the slot returns (Ref for an object, int, Py_hash_t) and
// reports failure by throwing: PythonError when a Python exception is set, any
// other exception for an internal failure.

#include <exception>
#include <new>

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
struct SlotResult<Py_hash_t> {
  using type = Py_hash_t;
  static Py_hash_t pass(Py_hash_t value) { return value; }
  static Py_hash_t failed() { return -1; }
};

template <class Impl, Impl impl>
struct Entry;

template <class R, class... A, R (*impl)(A...)>
struct Entry<R (*)(A...), impl> {
  using Result = SlotResult<R>;
  static typename Result::type call(A... args) noexcept {
    try {
      return Result::pass(impl(args...));
    } catch (const PythonError&) {
    } catch (const std::bad_alloc&) {
      set_internal_failure("memory allocation failed");
    } catch (const std::exception& failure) {
      set_internal_failure(failure.what());
    } catch (...) {
      set_internal_failure("unknown C++ exception");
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
