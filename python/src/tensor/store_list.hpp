#pragma once
// A tensor's auxiliary stores: a fixed array sized once, two words where a
// vector takes three (most tensors have none).

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "store/buffer_store.hpp"

namespace velmir::py {

class StoreList {
 public:
  StoreList() = default;
  StoreList(std::vector<StorePtr> stores)  // NOLINT: implicit, as the vector it stands for
      : stores_(stores.empty() ? nullptr : std::make_unique<StorePtr[]>(stores.size())), size_(stores.size()) {
    for (std::size_t i = 0; i < size_; ++i) stores_[i] = std::move(stores[i]);
  }
  StoreList(const StoreList& other) : StoreList(std::vector<StorePtr>(other.begin(), other.end())) {}
  StoreList(StoreList&&) noexcept = default;
  StoreList& operator=(StoreList other) noexcept {
    std::swap(stores_, other.stores_);
    std::swap(size_, other.size_);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const StorePtr& operator[](std::size_t index) const { return stores_[index]; }
  const StorePtr* begin() const { return stores_.get(); }
  const StorePtr* end() const { return stores_.get() + size_; }
  StorePtr* begin() { return stores_.get(); }
  StorePtr* end() { return stores_.get() + size_; }

 private:
  std::unique_ptr<StorePtr[]> stores_;
  std::size_t size_ = 0;
};

}  // namespace velmir::py
