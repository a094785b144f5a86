#pragma once
// One buffer's bytes, in one of three kinds of memory behind one read-only view:
//   owned     a private 64-byte-aligned allocation (OwnedBytes);
//   adopted   a shared immutable buffer handed over by io/ (a file or stream read),
//             which meets every invariant of an owned store, so it is not copied;
//   borrowed  memory inside another Python object, kept alive by a strong
//             reference that is released when the store is dropped.
// A store never changes after it is made. Stores are shared (StorePtr) between
// tensors, views, save entries and capsules; the last holder frees the memory or
// releases the owner, on whichever thread that happens.
// Nothing here needs the interpreter lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "store/owned_bytes.hpp"
#include "store/owner_reference.hpp"
#include "store/store_error.hpp"
#include "velmir/io/shared_bytes.hpp"

namespace velmir::py {

class BufferStore;
using StorePtr = std::shared_ptr<const BufferStore>;

// What a borrowed store may hand on besides the bytes: whether consumers may write
// (a read-only NumPy array, bytes) and whether the memory is the host's (every
// borrower here but a foreign capsule, whose producer may place it on a device).
struct BorrowTerms {
  bool read_only = false;
  bool host_memory = true;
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

  BufferStore(const BufferStore&) = delete;
  BufferStore& operator=(const BufferStore&) = delete;

 private:
  struct Borrowed {
    OwnerReference owner;
    std::uintptr_t address;
    std::size_t length;
    BorrowTerms terms;
  };
  // Owned and adopted memory know their own address and length, so a store is
  // no larger than its largest alternative.
  using Memory = std::variant<OwnedBytes, io::SharedBytes, Borrowed>;  // in Kind order

  struct Token {};

 public:
  // For make_shared only; use the factories.
  BufferStore(Token, Memory memory) : memory_(std::move(memory)) {}

 private:
  static StoreResult<StorePtr> share(Memory memory);

  Memory memory_;
};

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
