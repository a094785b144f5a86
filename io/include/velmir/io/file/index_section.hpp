#pragma once
// The container's index section.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmir/io/error.hpp"
#include "velmir/io/file/index_table.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::io {

// A row's size without its name.
inline constexpr std::size_t kIndexRowFixedSize = 34;
inline constexpr std::size_t kMaxNameLength = 65535;
// The reader's text for a name that is not UTF-8, which the writer uses too.
inline constexpr std::string_view kTensorNameNotUtf8 = "tensor name is not valid UTF-8";

// Names must be 1 to 65535 bytes long (the writer checks them first).
std::vector<std::uint8_t> encode_index_section(std::span<const IndexEntry> rows);

// The rows in stored order; bytes after the last row are ignored. Names are
// non-empty, UTF-8 and unique. The rows present and their names' bytes are
// counted first, so the rows and the text are each allocated once and never
// for a count the bytes do not hold.
Result<IndexTable> parse_index(std::span<const std::uint8_t> bytes);

}  // namespace velmir::io
