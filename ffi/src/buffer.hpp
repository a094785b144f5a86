#pragma once
// The record behind a VelmirBuffer handle. Its invariants (data not null, valid
// or private tags, the alignment and cpu sync rules) hold from creation on.

#include <cstdint>

#include "velmir.h"
#include "velmir/core/device_tag.hpp"
#include "velmir/core/memory_class.hpp"
#include "velmir/core/sync_mode.hpp"

struct VelmirBuffer {
  void* data;
  // Cleared by destruction before it runs, so it runs at most once.
  VelmirBufferRelease release;
  void* release_ctx;
  std::uint64_t byte_size;
  std::uint32_t alignment;
  velmir::core::MemoryClass memory_class;
  velmir::core::DeviceTag device_tag;
  velmir::core::SyncMode sync_mode;
};
