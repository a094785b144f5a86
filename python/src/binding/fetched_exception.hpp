#pragma once
// A Python exception taken out of the pending state, to be set pending again
// later or dropped with the holder.

#include <utility>

#include "binding/python.hpp"

namespace velmir::py {

class FetchedException {
 public:
  FetchedException() = default;
  // The pending exception, if any; none is pending afterwards.
  static FetchedException take() noexcept {
    FetchedException fetched;
    PyErr_Fetch(&fetched.type_, &fetched.value_, &fetched.traceback_);
    return fetched;
  }
  FetchedException(FetchedException&& other) noexcept
      : type_(std::exchange(other.type_, nullptr)), value_(std::exchange(other.value_, nullptr)),
        traceback_(std::exchange(other.traceback_, nullptr)) {}
  FetchedException& operator=(FetchedException&& other) noexcept {
    std::swap(type_, other.type_);
    std::swap(value_, other.value_);
    std::swap(traceback_, other.traceback_);
    return *this;
  }
  FetchedException(const FetchedException&) = delete;
  FetchedException& operator=(const FetchedException&) = delete;
  ~FetchedException() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

  bool held() const { return type_ != nullptr; }
  // Sets it pending again (nothing when none is held); the holder is empty afterwards.
  void restore() noexcept {
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

}  // namespace velmir::py
