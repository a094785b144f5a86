#pragma once
// One buffer-table entry: what a buffer declares about itself.

#include <cstdint>

#include "velmir/core/device_tag.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/memory_class.hpp"
#include "velmir/core/sync_mode.hpp"

namespace velmir::core {

inline constexpr std::uint32_t kMinBufferAlignment = 64;
inline constexpr std::uint32_t kPageAlignment = 4096;

class BufferHandle {
 public:
  // Checks in order: power-of-two alignment, the 64-byte floor for non-empty
  // buffers, ProducerSynced on cpu. The memory class is standard.
  static Result<BufferHandle> create(std::uint64_t byte_size, std::uint32_t alignment, DeviceTag device,
                                     SyncMode sync_mode);
  // Any memory class; only the descriptor reader builds these, after its own checks.
  static BufferHandle from_wire(std::uint64_t byte_size, std::uint32_t alignment, DeviceTag device,
                                SyncMode sync_mode, MemoryClass memory_class) {
    return BufferHandle(byte_size, alignment, device, sync_mode, memory_class);
  }

  std::uint64_t byte_size() const { return byte_size_; }
  std::uint32_t alignment() const { return alignment_; }
  DeviceTag device() const { return device_; }
  SyncMode sync_mode() const { return sync_mode_; }
  MemoryClass memory_class() const { return memory_class_; }

  friend bool operator==(const BufferHandle&, const BufferHandle&) = default;

 private:
  BufferHandle(std::uint64_t byte_size, std::uint32_t alignment, DeviceTag device, SyncMode sync_mode,
               MemoryClass memory_class)
      : byte_size_(byte_size), alignment_(alignment), device_(device), sync_mode_(sync_mode),
        memory_class_(memory_class) {}

  std::uint64_t byte_size_;
  std::uint32_t alignment_;
  DeviceTag device_;
  SyncMode sync_mode_;
  MemoryClass memory_class_;
};

constexpr bool is_power_of_two(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The alignment rules of BufferHandle::create alone (first failure wins).
Result<void> check_buffer_alignment(std::uint64_t byte_size, std::uint32_t alignment);

}  // namespace velmir::core
