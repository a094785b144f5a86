#pragma once
// velmir.aligned_allocator(): a context manager that makes NumPy allocate array data
// on 64-byte boundaries inside its block, so that those arrays can be shared without
// a copy. NumPy is reached only when a block is entered or left.
//
// The allocations come from a NumPy data-memory handler (NEP 49) whose every
// allocation starts on a 64-byte boundary (aligned_data_handler.cpp). Each
// allocation is one 64-byte aligned block: a 64-byte header, whose first 8 bytes
// hold the requested size, then the caller's bytes. The handler keeps no state
// besides the headers, takes no lock and may be called on any thread.

#include <cstddef>
#include <cstdint>

#include "binding/python.hpp"

namespace velmir::py {

// Registration: the function aligned_allocator, then the class AlignedAllocatorCtx.
void register_aligned_allocator(PyObject* module);

// NumPy's allocator record, in the field order its documentation gives.
struct DataMemAllocator {
  void* context;
  void* (*malloc)(void* context, std::size_t size);
  void* (*calloc)(void* context, std::size_t count, std::size_t element_size);
  void* (*realloc)(void* context, void* pointer, std::size_t new_size);
  void (*free)(void* context, void* pointer, std::size_t size);
};

// NumPy's handler record: a name field padded with zeros, a layout version, the allocator.
struct DataMemHandler {
  char name[127];
  std::uint8_t version;
  DataMemAllocator allocator;
};
static_assert(offsetof(DataMemHandler, allocator) == 128);

inline constexpr std::size_t kBlockHeaderBytes = 64;
// The largest request whose block (size + 64, alignment 64) is still a valid allocation.
inline constexpr std::uint64_t kMaxAlignedRequest = (std::uint64_t{1} << 63) - 128;

// The handler "velmir_aligned", version 1, context null. Lives for the process.
extern DataMemHandler aligned_data_handler;

// The capsule name NumPy requires of a handler.
inline constexpr char kHandlerCapsuleName[] = "mem_handler";

}  // namespace velmir::py
