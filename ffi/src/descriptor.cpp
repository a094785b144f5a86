/*
 * Turns the bytes of an encoded tensor descriptor into a heap record and answers questions about
 * that record through C out-parameters. Decoding either reports the core error's status or moves
 * the parsed result into a handle, which the caller keeps until it destroys it. The single-value
 * queries go through one helper that adds a cast to the common null checks. The shape query stands
 * apart, because it fills an array whose size the caller states.
 */
#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include "error_status.hpp"
#include "guard.hpp"
#include "query.hpp"
#include "velmir.h"
#include "velmir/core/tensor_descriptor.hpp"

struct VelmirDescriptor {
  velmir::core::TensorDescriptor descriptor;
};

namespace {

using velmir::core::TensorDescriptor;
using velmir::ffi::guarded;

template <class T, class Get>
std::int32_t descriptor_query(const VelmirDescriptor* handle, T* out, Get get) {
  // T comes from the out-pointer, so a wider result such as the size_t of buffers().size() is
  // narrowed here to the uint32_t the C signature promises.
  return velmir::ffi::query(handle, out, [&](const VelmirDescriptor& h) { return static_cast<T>(get(h.descriptor)); });
}

}  // namespace

extern "C" {

VELMIR_API std::int32_t velmir_descriptor_decode(const std::uint8_t* bytes, std::size_t len, VelmirDescriptor** out) {
  // The decoder allocates (shape, buffer table, an error's text): bad_alloc becomes -7.
  return guarded([&]() -> std::int32_t {
    if (bytes == nullptr || out == nullptr) return VELMIR_ERR_NULL_POINTER;
    auto decoded = TensorDescriptor::decode(std::span(bytes, len));
    if (!decoded) return velmir::ffi::status_of(decoded.error());
    // The nothrow new covers only the record itself. Moving the decoded value in spares a second
    // copy of its shape and buffer table.
    auto* handle = new (std::nothrow) VelmirDescriptor{std::move(*decoded)};
    if (handle == nullptr) return VELMIR_ERR_INTERNAL;
    *out = handle;
    return VELMIR_OK;
  });
}

VELMIR_API std::int32_t velmir_descriptor_destroy(VelmirDescriptor* descriptor) {
  if (descriptor == nullptr) return VELMIR_ERR_NULL_POINTER;
  // The pointer arrives by value, so the caller's own variable still holds the old address
  // afterwards and must not be used again.
  delete descriptor;
  return VELMIR_OK;
}

VELMIR_API std::int32_t velmir_descriptor_rank(const VelmirDescriptor* descriptor, std::uint32_t* out) {
  // At most 64, as the decoder refuses more.
  return descriptor_query(descriptor, out, [](const TensorDescriptor& d) { return d.rank(); });
}

VELMIR_API std::int32_t velmir_descriptor_buffer_count(const VelmirDescriptor* descriptor, std::uint32_t* out) {
  return descriptor_query(descriptor, out, [](const TensorDescriptor& d) { return d.buffers().size(); });
}

VELMIR_API std::int32_t velmir_descriptor_byte_offset(const VelmirDescriptor* descriptor, std::uint64_t* out) {
  return descriptor_query(descriptor, out, [](const TensorDescriptor& d) { return d.byte_offset(); });
}

VELMIR_API std::int32_t velmir_descriptor_element_type_tag(const VelmirDescriptor* descriptor, std::uint8_t* out) {
  return descriptor_query(descriptor, out, [](const TensorDescriptor& d) { return d.element_type().tag(); });
}

VELMIR_API std::int32_t velmir_descriptor_layout_tag(const VelmirDescriptor* descriptor, std::uint8_t* out) {
  return descriptor_query(descriptor, out, [](const TensorDescriptor& d) { return d.layout().tag(); });
}

VELMIR_API std::int32_t velmir_descriptor_shape(const VelmirDescriptor* descriptor, std::uint64_t* out_dims,
                                                std::size_t* inout_count) {
  // A null out_dims is not refused here but answered as too small further down, once the rank is
  // written, so it can serve to ask for the size. With rank 3 and capacity 2 the caller gets a
  // count of 3 and no dimensions.
  if (descriptor == nullptr || inout_count == nullptr) return VELMIR_ERR_NULL_POINTER;
  const std::size_t capacity = *inout_count;
  const auto shape = descriptor->descriptor.shape();
  // Written before the capacity is judged, so a refused caller learns the rank.
  *inout_count = shape.size();
  if (out_dims == nullptr || capacity < shape.size()) return VELMIR_ERR_BUFFER_TOO_SMALL;
  std::copy(shape.begin(), shape.end(), out_dims);
  return VELMIR_OK;
}

}  // extern "C"
