#pragma once
// A tensor's auxiliary stores: one word, the count kept in front of the stores in
// their one allocation; most tensors have none and allocate nothing.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "model/store/buffer_store.hpp"

namespace velmir::py {

class StoreList {
 public:
  StoreList() = default;
  // Throws std::bad_alloc, as the vector it stands for would.
  StoreList(std::vector<StorePtr> stores) {  // NOLINT: implicit, as the vector it stands for
    if (stores.empty()) return;
    void* memory = ::operator new(sizeof(Block) + stores.size() * sizeof(StorePtr));
    block_ = new (memory) Block{stores.size()};
    for (std::size_t i = 0; i < stores.size(); ++i) new (&block_->stores()[i]) StorePtr(std::move(stores[i]));
  }
  StoreList(const StoreList& other) : StoreList(std::vector<StorePtr>(other.begin(), other.end())) {}
  StoreList(StoreList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  StoreList& operator=(StoreList other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~StoreList() {
    if (block_ == nullptr) return;
    for (StorePtr& store : *this) store.~StorePtr();
    block_->~Block();
    ::operator delete(block_);
  }

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return block_ == nullptr; }
  const StorePtr& operator[](std::size_t index) const { return block_->stores()[index]; }
  const StorePtr* begin() const { return block_ ? block_->stores() : nullptr; }
  const StorePtr* end() const { return begin() + size(); }
  StorePtr* begin() { return block_ ? block_->stores() : nullptr; }
  StorePtr* end() { return begin() + size(); }

 private:
  struct Block {
    std::size_t size;
    StorePtr* stores() { return reinterpret_cast<StorePtr*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(StorePtr) == 0);

  Block* block_ = nullptr;
};

}  // namespace velmir::py
