#include "ingest/aligned_allocator.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmir::py {
namespace {

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "a request size is an unsigned 64-bit integer");

constexpr std::size_t kAlignment = 64;

// The block of a request known to be at most kMaxAlignedRequest, rounded up to the
// alignment as aligned_alloc wants; it cannot overflow: L + 64 + 63 < 2^63.
std::size_t block_bytes(std::size_t size) {
  return (size + kBlockHeaderBytes + kAlignment - 1) & ~(kAlignment - 1);
}

std::byte* block_of(void* pointer) { return static_cast<std::byte*>(pointer) - kBlockHeaderBytes; }

std::uint64_t header_size(const std::byte* block) {
  std::uint64_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return size;
}

void* finish(std::byte* block, std::uint64_t size) {
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHeaderBytes;
}

std::byte* allocate_block(std::size_t size) {
  return static_cast<std::byte*>(std::aligned_alloc(kAlignment, block_bytes(size)));
}

void* aligned_malloc(void*, std::size_t size) {
  if (size > kMaxAlignedRequest) return nullptr;
  std::byte* block = allocate_block(size);
  return block == nullptr ? nullptr : finish(block, size);
}

void* aligned_calloc(void*, std::size_t count, std::size_t element_size) {
  std::size_t size = 0;
  if (__builtin_mul_overflow(count, element_size, &size) || size > kMaxAlignedRequest) return nullptr;
  std::byte* block = allocate_block(size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, block_bytes(size));
  return finish(block, size);
}

// No aligned realloc exists: a new block, the header and the kept bytes copied over,
// then the old block freed, so a failure leaves the old block as it was.
void* aligned_realloc(void* context, void* pointer, std::size_t new_size) {
  if (pointer == nullptr) return aligned_malloc(context, new_size);
  std::byte* old_block = block_of(pointer);
  const std::uint64_t old_size = header_size(old_block);
  if (old_size > kMaxAlignedRequest || new_size > kMaxAlignedRequest) return nullptr;
  std::byte* block = allocate_block(new_size);
  if (block == nullptr) return nullptr;
  std::memcpy(block, old_block, kBlockHeaderBytes + std::min<std::uint64_t>(old_size, new_size));
  std::free(old_block);
  return finish(block, new_size);
}

// NumPy's size argument is not trusted: the header says what the block is.
void aligned_free(void*, void* pointer, std::size_t) {
  if (pointer == nullptr) return;
  std::byte* block = block_of(pointer);
  if (header_size(block) > kMaxAlignedRequest) return;
  std::free(block);
}

}  // namespace

constinit DataMemHandler aligned_data_handler{
    "velmir_aligned", 1, {nullptr, aligned_malloc, aligned_calloc, aligned_realloc, aligned_free}};

}  // namespace velmir::py
