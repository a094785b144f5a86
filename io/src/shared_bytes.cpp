#include "velmir/io/shared_bytes.hpp"

#include <cerrno>
#include <cstring>
#include <new>

namespace velmir::io {

static_assert(sizeof(detail::BytesBlock) <= kBufferAlignment);

void detail::release(BytesBlock* block) {
  if (block == nullptr || block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  block->~BytesBlock();
  ::operator delete(block, std::align_val_t{kBufferAlignment});
}

Result<UniqueBytes> UniqueBytes::allocate(std::size_t size) {
  if (size == 0) return UniqueBytes(nullptr);
  // The header block plus the rounded data; refused before it can wrap.
  if (size > SIZE_MAX - 2 * kBufferAlignment) return std::unexpected(Error::io(OsError::from_errno(ENOMEM)));
  const std::size_t rounded = (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  void* memory = ::operator new(kBufferAlignment + rounded, std::align_val_t{kBufferAlignment}, std::nothrow);
  if (memory == nullptr) return std::unexpected(Error::io(OsError::from_errno(ENOMEM)));
  auto* block = new (memory) detail::BytesBlock{{1}, size};
  std::memset(block->data() + size, 0, rounded - size);
  return UniqueBytes(block);
}

UniqueBytes& UniqueBytes::operator=(UniqueBytes&& other) noexcept {
  if (this != &other) {
    detail::release(block_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

Result<SharedBytes> SharedBytes::copy_of(std::span<const std::uint8_t> bytes) {
  VELMIR_TRY(auto unique, UniqueBytes::allocate(bytes.size()));
  if (!bytes.empty()) std::memcpy(unique.bytes().data(), bytes.data(), bytes.size());
  return std::move(unique).share();
}

}  // namespace velmir::io
