#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "guard.hpp"
#include "query.hpp"
#include "velmir.h"

struct VelmirTensorContext {
  std::unique_ptr<std::uint8_t[]> descriptor;  // null when the copy is empty
  std::size_t len;
  void* owner;
  VelmirOwnerRelease release;
  std::uint32_t abi_version;
};

namespace {

using velmir::ffi::guarded;

constexpr std::size_t kMaxDescriptorCopy = std::numeric_limits<std::int64_t>::max();

}  // namespace

extern "C" {

VELMIR_API std::int32_t velmir_tensor_context_new(std::uint32_t abi_version, const std::uint8_t* descriptor,
                                                  std::size_t len, void* owner, VelmirOwnerRelease release,
                                                  VelmirTensorContext** out) {
  return guarded([&]() -> std::int32_t {
    if (out == nullptr) return VELMIR_ERR_NULL_POINTER;
    if (descriptor == nullptr && len != 0) return VELMIR_ERR_NULL_POINTER;
    if (len > kMaxDescriptorCopy) return VELMIR_ERR_INTERNAL;
    std::unique_ptr<std::uint8_t[]> copy;
    if (len != 0) {
      // Nothing is read from the caller's bytes before the copy exists.
      copy.reset(new (std::nothrow) std::uint8_t[len]);
      if (copy == nullptr) return VELMIR_ERR_INTERNAL;
      std::copy_n(descriptor, len, copy.get());
    }
    auto* context = new (std::nothrow) VelmirTensorContext{std::move(copy), len, owner, release, abi_version};
    if (context == nullptr) return VELMIR_ERR_INTERNAL;
    *out = context;
    return VELMIR_OK;
  });
}

VELMIR_API std::int32_t velmir_tensor_context_abi_version(const VelmirTensorContext* context, std::uint32_t* out) {
  return velmir::ffi::query(context, out, [](const VelmirTensorContext& c) { return c.abi_version; });
}

VELMIR_API std::int32_t velmir_tensor_context_descriptor(const VelmirTensorContext* context,
                                                         const std::uint8_t** out_bytes, std::size_t* out_len) {
  if (context == nullptr || out_bytes == nullptr || out_len == nullptr) return VELMIR_ERR_NULL_POINTER;
  *out_bytes = context->descriptor.get();
  *out_len = context->len;
  return VELMIR_OK;
}

VELMIR_API std::int32_t velmir_tensor_context_destroy(VelmirTensorContext** context) {
  // A C++ callback that throws is reported as -7; the context is gone by then.
  return guarded([&]() -> std::int32_t {
    if (context == nullptr) return VELMIR_ERR_NULL_POINTER;
    VelmirTensorContext* owned = *context;
    if (owned == nullptr) return VELMIR_OK;
    void* const owner = owned->owner;
    const VelmirOwnerRelease release = owned->release;
    // The context is gone and the caller's pointer cleared before the owner
    // goes, so the callback may free whatever the owner kept alive.
    delete owned;
    *context = nullptr;
    if (release != nullptr) release(owner);
    return VELMIR_OK;
  });
}

}  // extern "C"
