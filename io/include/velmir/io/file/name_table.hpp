#pragma once
// Names to row numbers in one flat open-addressed table: no allocation per name,
// which keeps opening an index of many rows cheap. Slots come from the keyed
// name hash, so names chosen by a file cannot crowd them. The table holds views;
// the names must outlive it.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "velmir/io/file/name_hash.hpp"

namespace velmir::io::detail {

class NameTable {
 public:
  // Room for `count` names before the first growth.
  explicit NameTable(std::size_t count = 0) { rebuild(capacity_for(count)); }

  // False when the name is already present (nothing changes then).
  bool insert(std::string_view name, std::size_t row) {
    if (2 * (size_ + 1) > slots_.size()) rebuild(slots_.size() * 2);
    Slot& slot = slots_[probe(name)];
    if (slot.row != kEmpty) return false;
    slot = {name, row};
    ++size_;
    return true;
  }

  std::optional<std::size_t> find(std::string_view name) const {
    const Slot& slot = slots_[probe(name)];
    if (slot.row == kEmpty) return std::nullopt;
    return slot.row;
  }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Slot {
    std::string_view name;
    std::size_t row = kEmpty;
  };

  static std::size_t capacity_for(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, 2 * count)); }

  // The slot holding `name`, or the empty slot where it belongs (linear probing;
  // the table is never more than half full).
  std::size_t probe(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = name_hash(name) & mask;; i = (i + 1) & mask)
      if (slots_[i].row == kEmpty || slots_[i].name == name) return i;
  }

  void rebuild(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.row != kEmpty) slots_[probe(slot.name)] = slot;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace velmir::io::detail
