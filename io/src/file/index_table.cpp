#include "velmir/io/file/index_table.hpp"

#include <string>

namespace velmir::io {

// What a row costs for as long as a reader is open.
static_assert(sizeof(IndexTable::Row) == 40);

IndexEntry IndexTable::entry(std::size_t i) const {
  const Row& row = rows_[i];
  return {std::string(name(row)), row.descriptor_offset, row.data_offset, row.data_length, row.descriptor_length};
}

}  // namespace velmir::io
