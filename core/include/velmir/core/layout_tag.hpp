#pragma once
// The layout tag space and the table of layout kinds: wire tag and name of each
// variant of LayoutDescriptor, in variant order.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velmir/core/tag_space.hpp"

namespace velmir::core {

// Declaration order is the variant index of LayoutDescriptor.
enum class LayoutKind : std::uint8_t {
  RowMajor, ColMajor, Strided, Tiled, Morton, Coo, Csr, Csc, Csf, BlockPaged, Composite, Hilbert,
  PrivateExtension, Unknown,
};
inline constexpr std::size_t kLayoutKindCount = 14;

struct LayoutKindRow {
  LayoutKind kind;
  std::uint8_t tag;  // 0 for the two opaque kinds, which carry their own tag
  std::string_view name;
};

inline constexpr std::array<LayoutKindRow, kLayoutKindCount> kLayoutKinds{{
    {LayoutKind::RowMajor, 0x01, "row_major"},
    {LayoutKind::ColMajor, 0x02, "col_major"},
    {LayoutKind::Strided, 0x03, "strided"},
    {LayoutKind::Tiled, 0x04, "tiled"},
    {LayoutKind::Morton, 0x05, "morton"},
    {LayoutKind::Coo, 0x06, "coo"},
    {LayoutKind::Csr, 0x07, "csr"},
    {LayoutKind::Csc, 0x08, "csc"},
    {LayoutKind::Csf, 0x09, "csf"},
    {LayoutKind::BlockPaged, 0x0A, "block_paged"},
    {LayoutKind::Composite, 0x0B, "composite"},
    {LayoutKind::Hilbert, 0x40, "hilbert"},
    {LayoutKind::PrivateExtension, 0x00, "extension"},
    {LayoutKind::Unknown, 0x00, "extension"},
}};

constexpr const LayoutKindRow& layout_kind_row(LayoutKind kind) { return kLayoutKinds[static_cast<std::size_t>(kind)]; }

// The fixed wire tag of a named kind (0 for PrivateExtension and Unknown).
constexpr std::uint8_t layout_tag(LayoutKind kind) { return layout_kind_row(kind).tag; }
constexpr std::string_view layout_kind_name(LayoutKind kind) { return layout_kind_row(kind).name; }

// The named kind whose wire tag is `tag`, if any.
constexpr std::optional<LayoutKind> named_layout_kind(std::uint8_t tag) {
  if (tag == 0x00) return std::nullopt;
  for (const LayoutKindRow& row : kLayoutKinds) {
    if (row.tag == tag) return row.kind;
  }
  return std::nullopt;
}

// Where a byte falls in the layout tag space.
enum class LayoutTagKind : std::uint8_t { Named, Reserved, Private, Invalid };

constexpr LayoutTagKind layout_tag_kind(std::uint8_t tag) {
  if (tag == 0x00 || tag == kInvalidTag) return LayoutTagKind::Invalid;
  if (is_private_tag(tag)) return LayoutTagKind::Private;
  if (named_layout_kind(tag)) return LayoutTagKind::Named;
  return LayoutTagKind::Reserved;
}

// "named", "reserved", "private" or "invalid".
constexpr std::string_view layout_tag_kind_name(LayoutTagKind kind) {
  constexpr std::array<std::string_view, 4> kNames{"named", "reserved", "private", "invalid"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace velmir::core
