#pragma once
// An object's memory exported through the buffer protocol, held until the value
// is dropped (the exporter may not resize or free it meanwhile).

#include <cstdint>
#include <optional>
#include <span>

#include "binding/error.hpp"

namespace velmir::py {

class HeldBuffer {
 public:
  // One contiguous run of bytes; the exporter's own exception when it refuses.
  static HeldBuffer acquire(PyObject* object);
  // The same, but nullopt when the object offers no buffer or no contiguous one
  // (its TypeError or BufferError is cleared); other failures still throw.
  static std::optional<HeldBuffer> acquire_if_contiguous(PyObject* object);

  HeldBuffer(HeldBuffer&& other) noexcept : view_(other.view_), held_(other.held_) { other.held_ = false; }
  HeldBuffer& operator=(HeldBuffer&&) = delete;
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }
  bool read_only() const { return view_.readonly != 0; }

 private:
  HeldBuffer() = default;
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace velmir::py
