#pragma once
// The bytes of a layout inside a binary descriptor: the payload that follows the
// byte offset. Its form is fixed by the header's layout tag and rank, so
// per-dimension sequences carry no count of their own.

#include <cstddef>
#include <cstdint>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/layout.hpp"

namespace velmir::core {

// Appends the payload of `layout` for a tensor of `rank` dimensions. Refuses the
// unknown layout and any per-dimension sequence that does not hold `rank` entries,
// since the reader would take exactly `rank` of each.
Result<void> encode_layout_payload(const LayoutDescriptor& layout, std::size_t rank, ByteWriter& out);

// Appends one tiled level at `depth` and, recursively, the levels below it.
Result<void> encode_tiled(const TiledLayout& level, std::size_t rank, ByteWriter& out, std::size_t depth);

// Reads the payload of `tag`; the descriptor reader calls it with depth 0. Every
// sequence is allocated once, after its bytes are known to be present.
Result<LayoutDescriptor> decode_layout_payload(std::uint8_t tag, std::uint32_t rank, ByteCursor& cursor,
                                               std::size_t depth);

// Reads one tiled level at `depth` and the levels nested in it.
Result<TiledLayout> decode_tiled(ByteCursor& cursor, std::uint32_t rank, std::size_t depth);

// Reads the id, the length and then exactly that many bytes of private data.
Result<PrivateExtensionLayout> decode_private_extension(std::uint8_t tag, ByteCursor& cursor);

}  // namespace velmir::core
