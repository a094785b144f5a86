#pragma once
// Stores as the Python layer makes them: store failures raised as exceptions.

#include <cstdint>
#include <span>
#include <string_view>

#include "binding/error.hpp"
#include "model/store/buffer_store.hpp"

namespace velmir::py {

// The store, or: MemoryError for an exhausted allocation, the internal failure for
// a length above kMaxOwnedLength, CopyRequiredError for a refused ingest.
StorePtr store_or_raise(StoreResult<StorePtr> result);

// `BufferStore::from_slice`, raising.
inline StorePtr store_from_slice(std::span<const std::uint8_t> bytes) {
  return store_or_raise(BufferStore::from_slice(bytes));
}

// The ingest rule, raising; takes over `owner` in every outcome.
StorePtr ingest_or_raise(std::uintptr_t address, std::size_t length, Ref owner, CopyMode copy, std::string_view source,
                         BorrowTerms terms = {});

// The Python `copy` argument: None, True or False (TypeError naming bool otherwise).
CopyMode py_to_copy_mode(PyObject* object);

}  // namespace velmir::py
