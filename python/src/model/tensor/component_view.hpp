#pragma once
// Handing out a tensor's buffers as new tensors that borrow its memory, and the
// guards every hand-out of bytes goes through.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binding/ref.hpp"
#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/element_type.hpp"

namespace velmir::py {

// UnsupportedError naming `operation` ("a component view", "buffer()") and the
// first entry of the whole table whose sync mode is not producer_synced: its bytes
// are not ready until the producer's device event has been waited on.
void require_producer_synced(std::span<const core::BufferHandle> buffers, std::string_view operation);

// A new row-major Tensor of `shape` and `element_type` over store `index` of
// `tensor` (a Tensor object), which the view keeps alive. Refused when a buffer is
// not producer-synced, the store is missing or misaligned, or the shape needs more
// bytes than the store holds. Never copies.
Ref component_view(PyObject* tensor, std::size_t index, std::vector<std::uint64_t> shape,
                   core::ElementType element_type);

// AttributeError "'Tensor' object has no attribute '{}'; this is a {} tensor".
[[noreturn]] void no_such_attribute(std::string_view attribute, std::string_view layout_name);

}  // namespace velmir::py
