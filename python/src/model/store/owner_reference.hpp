#pragma once
// The strong reference a borrowed store holds on the Python object whose memory it
// views. It may be dropped on any thread: the release goes through release_owner,
// which defers it when the interpreter lock may not be held.

#include <utility>

#include "binding/deferred_release.hpp"

namespace velmir::py {

class OwnerReference {
 public:
  OwnerReference() = default;
  // Takes over a strong reference (nullptr for none).
  static OwnerReference steal(PyObject* object) { return OwnerReference(object); }

  OwnerReference(OwnerReference&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  OwnerReference& operator=(OwnerReference&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  OwnerReference(const OwnerReference&) = delete;
  OwnerReference& operator=(const OwnerReference&) = delete;
  ~OwnerReference() { release_owner(object_); }

  PyObject* get() const { return object_; }

 private:
  explicit OwnerReference(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace velmir::py
