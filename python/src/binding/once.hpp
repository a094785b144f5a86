#pragma once
// A process-wide, write-once cell for an interpreter object (a class, a shared
// instance table). Exactly one thread runs the creation; waiters wait with the
// interpreter lock released, so that the creating thread can take it, and all of
// them receive the same object. The object is never freed.

#include <atomic>
#include <mutex>

#include "binding/ref.hpp"
#include "binding/unlocked.hpp"

namespace velmir::py {

class OnceCell {
 public:
  // The object, created by `make` (returning a Ref, or throwing) on first use. Borrowed.
  template <class Make>
  PyObject* get(Make&& make) {
    if (PyObject* ready = value_.load(std::memory_order_acquire)) return ready;
    InterpreterUnlocked unlocked;
    std::lock_guard guard(mutex_);
    if (value_.load(std::memory_order_relaxed) == nullptr) {
      InterpreterUnlocked::Relocked relocked(unlocked);
      value_.store(make().release(), std::memory_order_release);
    }
    return value_.load(std::memory_order_acquire);
  }

  // The object if it was created, else nullptr. Borrowed.
  PyObject* peek() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

}  // namespace velmir::py
