/*
 * Writes the tensor index as a row count followed by rows, and parses it back into a compact
 * table. Parsing walks the rows twice: a probe measures how many are really there, then the second
 * pass reads them into storage reserved once and reports the errors. Names end up joined in one
 * character array.
 */
#include "velmir/io/file/index_section.hpp"

#include <algorithm>
#include <optional>

#include "allocation_guard.hpp"
#include "section_cursor.hpp"
#include "velmir/core/byte_cursor.hpp"

namespace velmir::io {

namespace {

constexpr detail::NameRules kNameRules = {&Error::empty_tensor_name, kTensorNameNotUtf8, &Error::duplicate_tensor_name};

// One row passed over with every check but the repeated name: its name's
// length, or nothing where a check fails.
std::optional<std::size_t> skip_row(detail::SectionCursor& cursor) {
  const auto length = cursor.u16();
  if (!length || *length == 0) return std::nullopt;
  const auto name = cursor.text(*length);
  // The length field already read is part of the fixed size, hence the 2 taken off.
  if (!name || !detail::is_valid_utf8(*name) || !cursor.bytes(kIndexRowFixedSize - 2)) return std::nullopt;
  return *length;
}

}  // namespace

std::vector<std::uint8_t> encode_index_section(std::span<const IndexEntry> rows) {
  std::size_t size = 8;
  for (const auto& row : rows) size += kIndexRowFixedSize + row.name.size();
  std::vector<std::uint8_t> section;
  section.reserve(size);
  core::ByteWriter out(section);
  out.u64_le(rows.size());
  for (const auto& row : rows) {
    // Names must already fit in 65535 bytes, as the length is narrowed without a check.
    out.u16_le(static_cast<std::uint16_t>(row.name.size()));
    out.bytes({reinterpret_cast<const std::uint8_t*>(row.name.data()), row.name.size()});
    out.u64_le(row.descriptor_offset);
    out.u32_le(row.descriptor_length);
    out.u64_le(row.data_offset);
    out.u64_le(row.data_length);
    out.u32_le(0);
  }
  return section;
}

Result<IndexTable> parse_index(std::span<const std::uint8_t> bytes) {
  return detail::catching_bad_alloc([&]() -> Result<IndexTable> {
    detail::SectionCursor cursor(bytes);
    VELMIR_TRY(const std::uint64_t count, cursor.u64());
    std::size_t present = 0;
    std::size_t name_bytes = 0;
    // The stored count is not trusted for allocation: if it claims a billion rows and the bytes
    // hold three, room is reserved for three.
    for (detail::SectionCursor probe = cursor; present < count; ++present) {
      const auto length = skip_row(probe);
      if (!length) break;
      name_bytes += *length;
    }
    std::vector<IndexTable::Row> rows;
    rows.reserve(present);
    std::vector<char> names;
    names.reserve(name_bytes);
    detail::NameTable seen(present);  // views into `bytes`
    // This loop runs to the stored count, not to the number found, so a short section fails
    // instead of yielding fewer rows.
    for (std::uint64_t i = 0; i < count; ++i) {
      VELMIR_TRY(const std::string_view name, detail::read_unique_name(cursor, seen, rows.size(), kNameRules));
      IndexTable::Row row;
      VELMIR_TRY(row.descriptor_offset, cursor.u64());
      VELMIR_TRY(row.descriptor_length, cursor.u32());
      VELMIR_TRY(row.data_offset, cursor.u64());
      VELMIR_TRY(row.data_length, cursor.u64());
      VELMIR_CHECK(cursor.u32());  // reserved
      // An offset, unlike a pointer, does not depend on where the array lives. After "ab", the
      // name "cde" starts at 2.
      row.name_start = names.size();
      row.name_length = static_cast<std::uint16_t>(name.size());
      names.insert(names.end(), name.begin(), name.end());
      rows.push_back(row);
    }
    return IndexTable(std::move(rows), std::move(names));
  });
}

}  // namespace velmir::io
