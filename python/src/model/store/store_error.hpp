#pragma once
// Why a store could not be made. Store code needs no interpreter, so it reports
// failures as values; store_or_raise (python_store.hpp) turns them into exceptions.

#include <expected>
#include <string>

namespace velmir::py {

struct StoreError {
  enum class Kind : unsigned char {
    TooLong,       // an owned length above kMaxOwnedLength
    OutOfMemory,   // the allocation failed; nothing was kept
    CopyRequired,  // ingest with copy=False of misaligned memory
  };
  Kind kind;
  std::string message;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace velmir::py
