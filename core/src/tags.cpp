/*
 * Turns raw bytes into checked device, memory class and sync mode values, gives their names, and
 * checks a buffer's fields before a handle is built. A named value's byte is its index into the
 * name table, so the order of a table has to follow the numeric values of its enum. Failures come
 * back as an Error in the Result, not as exceptions.
 */
#include <array>

#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/device_tag.hpp"
#include "velmir/core/memory_class.hpp"
#include "velmir/core/sync_mode.hpp"
#include "velmir/core/tag_space.hpp"

namespace velmir::core {
namespace {

constexpr std::array<std::string_view, DeviceTag::kNamedCount> kDeviceNames{
    "cpu", "cuda", "rocm", "metal", "vulkan", "webgpu", "hexagon", "level_zero", "opencl"};
constexpr std::array<std::string_view, MemoryClass::kNamedCount> kMemoryClassNames{"standard", "host_pinned",
                                                                                   "unified", "peer"};
constexpr std::array<std::string_view, 3> kSyncModeTexts{"producer_synced", "event", "consumer_stream"};

}  // namespace

// The tests run from named to invalid to private, and whatever is left is reported as reserved, so
// a byte gets exactly one outcome.
Result<DeviceTag> DeviceTag::from_byte(std::uint8_t byte) {
  if (byte < kNamedCount) return named(static_cast<Kind>(byte));
  if (byte == kInvalidTag) return std::unexpected(Error::invalid_device_tag(byte));
  if (is_private_tag(byte)) return DeviceTag(Kind::Private, byte);
  return std::unexpected(Error::reserved_device_tag(byte));
}

// Private tags are tested first because their bytes are not indices into the table.
std::string_view DeviceTag::name() const { return is_private() ? "private" : kDeviceNames[byte_]; }

// Takes an unchecked byte, so one past the table, private tags included, gives an empty name.
std::string_view device_kind_name(std::uint8_t byte) { return byte < kDeviceNames.size() ? kDeviceNames[byte] : ""; }

Result<MemoryClass> MemoryClass::from_byte(std::uint8_t byte) {
  if (byte < kNamedCount) return named(static_cast<Kind>(byte));
  if (byte == kInvalidTag) return std::unexpected(Error::invalid_memory_class(byte));
  if (is_private_tag(byte)) return MemoryClass(Kind::Private, byte);
  return std::unexpected(Error::reserved_memory_class(byte));
}

std::string_view MemoryClass::name() const { return is_private() ? "private" : kMemoryClassNames[byte_]; }

Result<SyncMode> sync_mode_from_byte(std::uint8_t byte) {
  if (byte < kSyncModeTexts.size()) return static_cast<SyncMode>(byte);
  return std::unexpected(Error::invalid_sync_mode(byte));
}

std::string_view sync_mode_text(SyncMode mode) { return kSyncModeTexts[sync_mode_byte(mode)]; }

Result<void> check_buffer_alignment(std::uint64_t byte_size, std::uint32_t alignment) {
  if (!is_power_of_two(alignment)) return std::unexpected(Error::alignment_not_power_of_two(alignment));
  // An empty buffer is excused from the minimum but not from the power of two, so size 0 with
  // alignment 1 passes.
  if (byte_size != 0 && alignment < kMinBufferAlignment) {
    return std::unexpected(Error::alignment_below_minimum(alignment, kMinBufferAlignment));
  }
  return {};
}

Result<BufferHandle> BufferHandle::create(std::uint64_t byte_size, std::uint32_t alignment, DeviceTag device,
                                          SyncMode sync_mode) {
  VELMIR_CHECK(check_buffer_alignment(byte_size, alignment));
  // A CPU buffer accepts ProducerSynced alone; another mode gives the same error as an unknown
  // mode byte.
  if (sync_mode != SyncMode::ProducerSynced && device == DeviceTag::cpu()) {
    return std::unexpected(Error::invalid_sync_mode(sync_mode_byte(sync_mode)));
  }
  return BufferHandle(byte_size, alignment, device, sync_mode, MemoryClass::standard());
}

}  // namespace velmir::core
