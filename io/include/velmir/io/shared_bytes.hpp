#pragma once
// Byte buffers that readers hand out: an allocation of their own or a stretch of
// a shared slab, 64-byte aligned, the length rounded up to a multiple of 64 (the
// tail zeroed), shared and immutable once filled. An empty buffer allocates
// nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "velmir/core/reference_count.hpp"
#include "velmir/io/error.hpp"

namespace velmir::io {

inline constexpr std::size_t kBufferAlignment = 64;

class SharedBytes;

class BufferArena;

namespace detail {
// The reference count of one allocation that buffers live in, in its first 64
// bytes: a buffer's own allocation, or a slab that small buffers are carved
// from back to back. Every SharedBytes or UniqueBytes holds one reference.
// A large buffer's bytes are instead a block of their own that the holder points
// to, so nothing touches them before they are filled: the threads that fill
// them take the first page faults, not the thread that allocates.
struct BytesHolder {
  core::ReferenceCount<> references;
  std::size_t alignment;  // of the allocation, for its release
  std::uint8_t* block = nullptr;  // the separate bytes of a large buffer, or null
  std::uint8_t* base() { return reinterpret_cast<std::uint8_t*>(this); }
};
inline void retain(BytesHolder* holder) {
  if (holder) holder->references.retain();
}
void release(BytesHolder* holder);

// A holder and the bytes of one buffer inside it; moves leave it empty.
struct BytesRef {
  BytesHolder* holder = nullptr;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  BytesRef() = default;
  BytesRef(BytesHolder* h, std::uint8_t* d, std::size_t n) : holder(h), data(d), size(n) {}
  BytesRef(BytesRef&& other) noexcept
      : holder(std::exchange(other.holder, nullptr)), data(std::exchange(other.data, nullptr)),
        size(std::exchange(other.size, 0)) {}
  BytesRef& operator=(BytesRef&& other) noexcept {
    std::swap(holder, other.holder);
    std::swap(data, other.data);
    std::swap(size, other.size);
    return *this;
  }
  BytesRef(const BytesRef&) = delete;
  BytesRef& operator=(const BytesRef&) = delete;
  ~BytesRef() { release(holder); }
};
}  // namespace detail

// The writable stage: filled once (typically by a read straight into it), then
// turned into SharedBytes without copying.
class UniqueBytes {
 public:
  // Allocation failure is Io carrying ENOMEM, as is a size whose rounding overflows.
  static Result<UniqueBytes> allocate(std::size_t size);

  UniqueBytes(UniqueBytes&&) noexcept = default;
  UniqueBytes& operator=(UniqueBytes&&) noexcept = default;

  std::span<std::uint8_t> bytes() { return {ref_.data, ref_.size}; }
  std::size_t size() const { return ref_.size; }

  SharedBytes share() &&;

 private:
  friend class BufferArena;
  explicit UniqueBytes(detail::BytesRef ref) : ref_(std::move(ref)) {}
  detail::BytesRef ref_;
};

class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(const SharedBytes& other) noexcept : ref_(other.ref_.holder, other.ref_.data, other.ref_.size) {
    detail::retain(ref_.holder);
  }
  SharedBytes(SharedBytes&&) noexcept = default;
  SharedBytes& operator=(SharedBytes other) noexcept {
    ref_ = std::move(other.ref_);
    return *this;
  }

  // A copy of `bytes` in a new allocation.
  static Result<SharedBytes> copy_of(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {ref_.data, ref_.size}; }
  const std::uint8_t* data() const { return ref_.data; }
  std::size_t size() const { return ref_.size; }
  bool empty() const { return size() == 0; }
  // The allocated length: size rounded up to a multiple of 64.
  std::size_t capacity() const { return (size() + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment; }

 private:
  friend class UniqueBytes;
  explicit SharedBytes(detail::BytesRef ref) : ref_(std::move(ref)) {}
  detail::BytesRef ref_;
};

inline SharedBytes UniqueBytes::share() && { return SharedBytes(std::move(ref_)); }

// Hands out small buffers carved one after another from slabs of 2 MiB: one
// allocation, and with huge pages one page fault, per slab rather than per
// buffer, and nothing stored beside each buffer. Each buffer holds its slab, so
// a slab is freed with the last of its buffers; one buffer kept alive keeps its
// whole slab. Larger buffers get an allocation of their own. A caller that
// says how much it still expects to carve gets a last slab cut to fit. Not for
// use from several threads at once.
class BufferArena {
 public:
  BufferArena() = default;
  BufferArena(BufferArena&& other) noexcept
      : slab_(std::exchange(other.slab_, nullptr)), slab_size_(std::exchange(other.slab_size_, 0)),
        used_(std::exchange(other.used_, 0)), expected_(std::exchange(other.expected_, 0)) {}
  BufferArena& operator=(BufferArena&& other) noexcept {
    if (this != &other) {
      reset();
      slab_ = std::exchange(other.slab_, nullptr);
      slab_size_ = std::exchange(other.slab_size_, 0);
      used_ = std::exchange(other.used_, 0);
      expected_ = std::exchange(other.expected_, 0);
    }
    return *this;
  }
  ~BufferArena() { release_slab(); }

  // As UniqueBytes::allocate.
  Result<UniqueBytes> allocate(std::size_t size);
  // About how many bytes of small buffers (each rounded up to 64) are still to
  // come. A new slab for less than a slab's worth is then cut to that size, on
  // ordinary pages, so that the end of a read leaves no huge page mostly empty.
  // Too much costs nothing; too little, at most one more slab. 0: unknown.
  void expect(std::size_t bytes) { expected_ = bytes; }
  // Lets go of the current slab and of the expectation; buffers handed out
  // keep their slabs. The pages of the slab's unused end go back to the
  // system, since nothing is carved there any more.
  void reset() {
    release_slab();
    expected_ = 0;
  }

  static constexpr std::size_t kSlabSize = std::size_t{2} << 20;
  // Buffers up to this size are carved from slabs.
  static constexpr std::size_t kMaxCarved = std::size_t{64} << 10;

 private:
  Result<void> start_slab(std::size_t need);
  void release_slab();

  detail::BytesHolder* slab_ = nullptr;
  std::size_t slab_size_ = 0;
  std::size_t used_ = 0;
  std::size_t expected_ = 0;
};

}  // namespace velmir::io
