#pragma once
// One buffer's bytes, in one of three kinds of memory behind one read-only view:
//   owned     a private 64-byte-aligned allocation (OwnedBytes);
//   adopted   a shared immutable buffer handed over by io/ (a file or stream read),
//             which meets every invariant of an owned store, so it is not copied;
//   borrowed  memory inside another Python object, kept alive by a strong
//             reference that is released when the store is dropped.
// A store never changes after it is made. Stores are shared (StorePtr) between
// tensors, views, save entries and capsules; the last holder frees the memory or
// releases the owner, on whichever thread that happens. Every loaded tensor holds
// one, so a store keeps its own count and a StorePtr is one word.
// Nothing here needs the interpreter lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "model/store/owned_bytes.hpp"
#include "model/store/owner_reference.hpp"
#include "model/store/store_error.hpp"
#include "velmir/core/device_tag.hpp"
#include "velmir/core/reference_count.hpp"
#include "velmir/io/shared_bytes.hpp"

namespace velmir::py {

class BufferStore;

// A counted reference to a store; moves leave it empty.
class StorePtr {
 public:
  StorePtr() = default;
  StorePtr(const StorePtr& other) noexcept;
  StorePtr(StorePtr&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  StorePtr& operator=(StorePtr other) noexcept {
    std::swap(store_, other.store_);
    return *this;
  }
  ~StorePtr();
  void reset() noexcept { *this = StorePtr(); }

  const BufferStore* get() const { return store_; }
  const BufferStore& operator*() const { return *store_; }
  const BufferStore* operator->() const { return store_; }
  explicit operator bool() const { return store_ != nullptr; }
  // The references to the store, this one included; 0 when empty.
  std::size_t use_count() const;

 private:
  friend class BufferStore;
  // Takes over the reference a new store starts with.
  explicit StorePtr(const BufferStore* store) : store_(store) {}
  const BufferStore* store_ = nullptr;
};

// What a borrowed store may hand on besides the bytes: whether consumers may write
// (a read-only NumPy array, bytes), whether the host may read the memory, and the
// device its producer placed it on. Every borrower here but a foreign capsule lends
// host memory; a capsule's buffer handle declares a device, and its memory is the
// host's only on cpu or in the host-pinned and unified classes.
struct BorrowTerms {
  bool read_only = false;
  bool host_memory = true;
  core::DeviceTag device = core::DeviceTag::cpu();
};

class BufferStore {
 public:
  enum class Kind : unsigned char { Owned, Adopted, Borrowed };

  // The address an empty owned or adopted store reports.
  static constexpr std::uintptr_t kEmptyAddress = 1;

  // An owned copy of `bytes` (empty: the empty owned store). The source is not kept.
  static StoreResult<StorePtr> from_slice(std::span<const std::uint8_t> bytes);
  // An owned store of bytes filled by the caller.
  static StoreResult<StorePtr> from_owned(OwnedBytes bytes);
  // The empty owned store.
  static StoreResult<StorePtr> empty();
  // A buffer read by io/, without a second copy.
  static StoreResult<StorePtr> adopt(io::SharedBytes bytes);
  // `length` bytes at `address` inside `owner`'s memory; `owner` stays alive as long
  // as the store. On failure the owner is released.
  static StoreResult<StorePtr> borrow(OwnerReference owner, std::uintptr_t address, std::size_t length,
                                      BorrowTerms terms = {});

  // The alignment a buffer at `address` honours, as a buffer-table entry records it:
  // 1 for an empty buffer, else the largest power of two dividing the address, at
  // most 4096. A few bit tests; memory is never read.
  static std::uint32_t alignment(std::uintptr_t address, std::size_t length);

  Kind kind() const { return static_cast<Kind>(memory_.index()); }
  bool is_borrowed() const { return kind() == Kind::Borrowed; }
  std::uintptr_t address() const;
  std::size_t length() const;
  // The `length` bytes; valid while the store lives.
  std::span<const std::uint8_t> bytes() const;
  // The object whose memory a borrowed store views; nullptr for the other kinds. Borrowed.
  PyObject* owner() const;
  // Consumers must not write: borrowed memory whose owner forbids it. Owned and
  // adopted stores are writable through exports.
  bool read_only() const;
  // The bytes live in host memory: always but for foreign borrowed memory.
  bool in_host_memory() const;
  // The device the bytes were placed on: cpu but for foreign borrowed memory, whose
  // producer declares it (whatever device a descriptor names).
  core::DeviceTag device() const { return terms_.device; }

  BufferStore(const BufferStore&) = delete;
  BufferStore& operator=(const BufferStore&) = delete;

 private:
  friend class StorePtr;

  struct Borrowed {
    OwnerReference owner;
    std::uintptr_t address;
    std::size_t length;
  };
  // Owned and adopted memory know their own address and length, so a store is
  // no larger than its largest alternative.
  using Memory = std::variant<OwnedBytes, io::SharedBytes, Borrowed>;  // in Kind order

  BufferStore(Memory memory, BorrowTerms terms) noexcept : terms_(terms), memory_(std::move(memory)) {}
  ~BufferStore() = default;

  static StoreResult<StorePtr> share(Memory memory, BorrowTerms terms = {});

  // Four bytes, so that a store fits an allocation of 48.
  mutable core::ReferenceCount<std::uint32_t> references_;
  BorrowTerms terms_;  // of a borrowed store; the defaults for the others
  Memory memory_;
};

inline StorePtr::StorePtr(const StorePtr& other) noexcept : store_(other.store_) {
  if (store_) store_->references_.retain();
}

inline StorePtr::~StorePtr() {
  if (store_ && store_->references_.release()) delete store_;
}

inline std::size_t StorePtr::use_count() const {
  return store_ ? store_->references_.count() : 0;
}

// The copy argument of the ingest rule: None, True, False.
enum class CopyMode : unsigned char { IfNeeded, Always, Never };

// The one place where borrowing another object's memory is decided. Takes over
// `owner` in every outcome: it moves into a borrowed store or is released before
// the call returns. An empty buffer with copy Always gives the empty owned store;
// otherwise an empty or 64-byte-aligned buffer is borrowed unless copy is Always;
// a misaligned buffer with copy Never is refused (CopyRequired, `source` naming the
// memory in the message); everything else is copied as from_slice does. `terms`
// go with a borrowed store; a copy is the store's own, writable host memory.
StoreResult<StorePtr> ingest(std::uintptr_t address, std::size_t length, OwnerReference owner, CopyMode copy,
                             std::string_view source, BorrowTerms terms = {});

}  // namespace velmir::py
