#include "buffer.hpp"

#include <bit>
#include <memory>
#include <optional>
#include <new>
#include <utility>

#include "error_status.hpp"
#include "guard.hpp"
#include "query.hpp"
#include "velmir/core/buffer_handle.hpp"

namespace {

using namespace velmir::core;
using velmir::ffi::guarded;
using velmir::ffi::query;
using velmir::ffi::status_of;

struct CheckedTags {
  DeviceTag device;
  SyncMode sync_mode;
  MemoryClass memory_class;
};

// The alignment `address` honours, when it is below the `alignment` a non-empty
// buffer declares: a consumer relies on the declaration (and so on the 64-byte
// floor that a valid declaration meets). A declaration that is itself invalid is
// left to BufferHandle::create.
std::optional<std::uint32_t> address_below_declared(const void* data, std::uint64_t byte_size,
                                                    std::uint32_t alignment) {
  if (byte_size == 0 || !std::has_single_bit(alignment) || alignment < kMinBufferAlignment) return std::nullopt;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  if (address % alignment == 0) return std::nullopt;
  return std::uint32_t{1} << std::countr_zero(address);
}

// The tag bytes in the order the C interface tests them, then the alignment (the
// declared one, then the address against it) and cpu rules as BufferHandle::create
// applies them.
Result<CheckedTags> check_buffer(const void* data, std::uint64_t byte_size, std::uint32_t alignment,
                                 std::uint8_t device_byte, std::uint8_t sync_byte, std::uint8_t memory_byte) {
  VELMIR_TRY(const auto device, DeviceTag::from_byte(device_byte));
  VELMIR_TRY(const auto sync_mode, sync_mode_from_byte(sync_byte));
  VELMIR_TRY(const auto memory_class, MemoryClass::from_byte(memory_byte));
  if (const auto honoured = address_below_declared(data, byte_size, alignment))
    return std::unexpected(Error::alignment_below_minimum(*honoured, alignment));
  VELMIR_CHECK(BufferHandle::create(byte_size, alignment, device, sync_mode));
  return CheckedTags{device, sync_mode, memory_class};
}

}  // namespace

extern "C" {

VELMIR_API std::int32_t velmir_buffer_from_ptr(void* data, std::uint64_t byte_size, std::uint32_t alignment,
                                               std::uint8_t device_tag, std::uint8_t sync_mode,
                                               std::uint8_t memory_class, VelmirBufferRelease release,
                                               void* release_ctx, VelmirBuffer** out) {
  return guarded([&]() -> std::int32_t {
    if (data == nullptr || out == nullptr) return VELMIR_ERR_NULL_POINTER;
    const auto tags = check_buffer(data, byte_size, alignment, device_tag, sync_mode, memory_class);
    if (!tags) return status_of(tags.error());
    auto* buffer = new (std::nothrow) VelmirBuffer{
        data, release, release_ctx, byte_size, alignment, tags->memory_class, tags->device, tags->sync_mode};
    if (buffer == nullptr) return VELMIR_ERR_INTERNAL;
    *out = buffer;
    return VELMIR_OK;
  });
}

VELMIR_API std::int32_t velmir_buffer_destroy(VelmirBuffer* buffer) {
  return guarded([&]() -> std::int32_t {
    if (buffer == nullptr) return VELMIR_ERR_NULL_POINTER;
    const auto release = std::exchange(buffer->release, nullptr);
    // Owned here so the handle is freed even if a C++ callback throws.
    const std::unique_ptr<VelmirBuffer> owned(buffer);
    // The record outlives this call because its fields are the arguments; it is freed when owned
    // leaves scope.
    if (release != nullptr) release(owned->data, owned->release_ctx);
    return VELMIR_OK;
  });
}

VELMIR_API std::int32_t velmir_buffer_data_ptr(const VelmirBuffer* buffer, void** out) {
  // The reader takes a reference, so query must rule out a null handle before calling it. The
  // address returned is the one given at creation, still owned by the handle.
  return query(buffer, out, [](const VelmirBuffer& b) { return b.data; });
}

VELMIR_API std::int32_t velmir_buffer_byte_size(const VelmirBuffer* buffer, std::uint64_t* out) {
  return query(buffer, out, [](const VelmirBuffer& b) { return b.byte_size; });
}

VELMIR_API std::int32_t velmir_buffer_alignment(const VelmirBuffer* buffer, std::uint32_t* out) {
  return query(buffer, out, [](const VelmirBuffer& b) { return b.alignment; });
}

VELMIR_API std::int32_t velmir_buffer_device_tag(const VelmirBuffer* buffer, std::uint8_t* out) {
  return query(buffer, out, [](const VelmirBuffer& b) { return b.device_tag.byte(); });
}

VELMIR_API std::int32_t velmir_buffer_memory_class(const VelmirBuffer* buffer, std::uint8_t* out) {
  return query(buffer, out, [](const VelmirBuffer& b) { return b.memory_class.byte(); });
}

VELMIR_API std::int32_t velmir_buffer_sync_mode(const VelmirBuffer* buffer, std::uint8_t* out) {
  // Reverses sync_mode_from_byte, so the caller reads back the byte it passed at creation.
  return query(buffer, out, [](const VelmirBuffer& b) { return sync_mode_byte(b.sync_mode); });
}

}  // extern "C"
