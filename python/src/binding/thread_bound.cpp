/*
 * Enforces thread and borrow rules at run time: a call on the wrong thread throws, a drop there is
 * only reported, and borrows are counted in one signed integer that the returned guards restore.
 */
#include "binding/thread_bound.hpp"

#include <fmt/format.h>

namespace velmir::py {

void CreatorThread::check(std::string_view class_name) const {
  const unsigned long current = PyThread_get_thread_ident();
  if (current == creator_) return;
  throw InternalFailure(fmt::format(
      "assertion failed: creator thread == current thread ({} != {}): {} is unsendable, but sent to another thread",
      creator_, current, class_name));
}

void CreatorThread::report_foreign_drop(std::string_view class_name) noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // A drop can happen while another exception is propagating; it is set aside because the report
  // below sets and consumes its own.
  PyErr_Fetch(&type, &value, &traceback);
  try {
    const std::string message = fmt::format("{} is unsendable, but is being dropped on another thread", class_name);
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
  } catch (...) {
    PyErr_NoMemory();
  }
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, traceback);
}

BorrowFlag::Guard BorrowFlag::borrow_shared() {
  if (state_ < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
  ++state_;
  return Guard(*this, false);
}

// Needs a state of exactly 0: with two shared guards alive the state is 2 and this raises, until
// both are destroyed.
BorrowFlag::Guard BorrowFlag::borrow_exclusive() {
  if (state_ != 0) raise(PyExc_RuntimeError, "Already borrowed");
  state_ = -1;
  return Guard(*this, true);
}

}  // namespace velmir::py
