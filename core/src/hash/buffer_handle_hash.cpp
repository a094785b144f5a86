/*
 * Hashes the fields of a buffer handle in a fixed order and at fixed widths, so changing either
 * changes the result. Private device and memory tags also feed in their own byte after the kind.
 */
#include "velmir/core/buffer_handle_hash.hpp"

#include "velmir/core/siphash.hpp"

namespace velmir::core {

std::uint64_t buffer_handle_hash(const BufferHandle& handle) {
  SipHasher13 hasher;
  hasher.write_u64(handle.byte_size());
  hasher.write_u32(handle.alignment());
  const DeviceTag device = handle.device();
  hasher.write_u64(static_cast<std::uint64_t>(device.kind()));
  if (device.is_private()) hasher.write_u8(device.byte());
  hasher.write_u64(sync_mode_byte(handle.sync_mode()));
  const MemoryClass memory = handle.memory_class();
  hasher.write_u64(static_cast<std::uint64_t>(memory.kind()));
  if (memory.is_private()) hasher.write_u8(memory.byte());
  return hasher.finish();
}

}  // namespace velmir::core
