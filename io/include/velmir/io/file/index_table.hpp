#pragma once
// The index rows as a reader keeps them for as long as it is open: fixed fields
// side by side and every name in one text, so a row costs 40 bytes and its
// name's bytes, and no allocation of its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmir/io/file/types.hpp"

namespace velmir::io {

class IndexTable {
 public:
  struct Row {
    std::uint64_t descriptor_offset = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t data_length = 0;
    std::uint64_t name_start = 0;  // in the text
    std::uint32_t descriptor_length = 0;
    std::uint16_t name_length = 0;
  };

  IndexTable() = default;
  // Each row's name lies inside `names`.
  IndexTable(std::vector<Row> rows, std::vector<char> names) : rows_(std::move(rows)), names_(std::move(names)) {}

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  std::span<const Row> rows() const { return rows_; }
  const Row& operator[](std::size_t i) const { return rows_[i]; }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

  // Views into the table (its text never moves, even when the table does).
  std::string_view name(const Row& row) const {
    return {names_.data() + row.name_start, row.name_length};
  }
  std::string_view name(std::size_t i) const { return name(rows_[i]); }

  // Row `i` as the writer's form, made on demand.
  IndexEntry entry(std::size_t i) const;

 private:
  std::vector<Row> rows_;
  std::vector<char> names_;
};

}  // namespace velmir::io
